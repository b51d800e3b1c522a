#!/usr/bin/env bash
# Builds the release archives into build/packages/, installing what is
# missing first (tools/setup.sh package):
#   Vorlane-<version>-win32.zip            the shipped 32-bit Windows program
#   vorlane-<version>-linux-x86_64.tar.gz  the Linux program
# Each is a folder to unpack (cmake/package.cmake says what it holds).
# VORLANE_WINDOWS=0 leaves the Windows archive out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash tools/setup.sh package
out=$root/build/packages
mkdir -p "$out"
rm -f "$out"/Vorlane-*.zip "$out"/vorlane-*.tar.gz

package() {  # package <build dir> <cmake args...>
  local dir=$root/build/$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target vorlane
  (cd "$dir" && cpack -B "$out" >/dev/null)
}

package linux
if [ "${VORLANE_WINDOWS:-1}" = 1 ]; then
  package win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake"
fi
rm -rf "$out/_CPack_Packages"
ls -l "$out"
