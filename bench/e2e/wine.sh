#!/usr/bin/env bash
# The Windows twin with its window, under Wine: Vorlane.exe recording a flood
# of its helper child, against the same child under Wine piped into cat as
# that row's limit, in one run.
#
#   bash bench/e2e/wine.sh [BUILD]
#
# BUILD: the x86_64 Windows build (default build/win64), whose Wine prefix
# and display it uses. VORLANE_BENCH_MB (default 20: Wine's process start and
# pipes are slow) sets the flood's size.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(readlink -f "${1:-$root/build/win64}")
mb=${VORLANE_BENCH_MB:-20}
bytes=$((mb * 1000 * 1000))
wine=("$root/tests/win32/wine.sh")
export VORLANE_WINEPREFIX=$build/wineprefix

work=$(mktemp -d "${VORLANE_BENCH_DIR:-/var/tmp}/vorlane-wine-bench.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cp "$build/tests/vorlane_helper.exe" "$work/helper.exe"
winpath() { sed 's|/|\\|g; s|^|Z:|' <<<"$1"; }
now() { date +%s.%N; }
# The bytes of a day's file that are the child's: its size less the stamps,
# the task line and the record ends.
child_bytes() {
  python3 - "$1" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
parts = re.split(rb"(?:^|\r\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t", data)
print(sum(len(p) for p in parts[2:]) - (2 if len(parts) > 2 else 0))
PY
}

"${wine[@]}" "$work/helper.exe" exit 0  # the prefix and its display are up
rows=()
for shape in lines blocks; do
  echo "== $shape: $mb MB" >&2
  start=$(now)
  "${wine[@]}" "$work/helper.exe" flood "$bytes" "$shape" | cat >"$work/out"
  end=$(now)
  limit=$(echo "scale=3; $mb / ($end - $start)" | bc)
  [ "$(stat -c %s "$work/out")" = "$bytes" ] || { echo "the limit's output is short" >&2; exit 1; }

  rm -rf "$work/app" && mkdir "$work/app"
  cp "$build/Vorlane.exe" "$work/app/Vorlane.exe"
  printf '[Set]\r\nCommand=%s\r\nInterval=3600\r\nParameters=flood %s %s\r\n' \
    "$(winpath "$work/helper.exe")" "$bytes" "$shape" >"$work/app/Vorlane.ini"
  start=$(now)
  "${wine[@]}" "$work/app/Vorlane.exe" >/dev/null 2>&1 &
  pids+=($!)
  file=""
  until [ -n "$file" ] && [ "$(stat -c %s "$file")" -ge "$bytes" ] &&
    [ "$(child_bytes "$file")" -ge "$bytes" ]; do
    sleep 0.05
    file=$(ls "$work/app/"????-??-??.txt 2>/dev/null | head -n 1 || true)
  done
  end=$(now)
  rate=$(echo "scale=3; $mb / ($end - $start)" | bc)
  [ "$(child_bytes "$file")" = "$bytes" ] || { echo "Vorlane's file lacks bytes" >&2; exit 1; }
  "${wine[@]}" "$build/tests/close_window.exe" Vorlane "$(winpath "$work/app/Vorlane.exe")" >/dev/null 2>&1 || true
  wait "${pids[-1]}" || true
  rows+=("| $shape | $limit | $rate | $(echo "scale=2; $rate / $limit" | bc) |")
done

echo "Windows twin under Wine, window open, flood of $mb MB, every byte checked; $(date -u +%Y-%m-%d)"
echo
echo "| shape | helper.exe \\| cat MB/s | Vorlane.exe MB/s | ratio |"
echo "|---|---:|---:|---:|"
printf '%s\n' "${rows[@]}"
