#!/usr/bin/env bash
# Installs what building and running needs where it is missing (only that:
# tools/setup.sh run), builds Vorlane, puts it into build/run/ with a sample
# Vorlane.ini, and starts it in the foreground: with its window where a
# display can be opened, headless (records on standard output) otherwise.
# Close the window, or press Ctrl+C, to end it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash tools/setup.sh run

# The program alone, as it is shipped (tools/package.sh builds the same).
cmake -S "$root" -B "$root/build/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=OFF >/dev/null
cmake --build "$root/build/linux" -j "$(nproc)" --target vorlane

# The program is one file; its settings and its logs live next to it.
mkdir -p "$root/build/run"
cp "$root/build/linux/vorlane" "$root/build/run/vorlane"
if [ ! -f "$root/build/run/Vorlane.ini" ]; then
  printf '[Set]\r\nCommand=uname\r\nInterval=5\r\nParameters=-a\r\nLogExit=1\r\n;Timeout=60\r\n' \
    >"$root/build/run/Vorlane.ini"
fi

echo "Vorlane in $root/build/run: settings Vorlane.ini, logs yyyy-mm-dd.txt there."
exec "$root/build/run/vorlane"
