#!/usr/bin/env bash
# Close latency of the Windows twin under Wine, with its window on the
# prefix's Xvfb (which has no window manager): from the close request
# (close_window.exe posting WM_CLOSE, as the window's close button would) to
# the end of the process, while a child runs and during the pause. The
# baseline, measured the same way in the same run, is the close client
# alone: its start under Wine and one search that finds no window.
#
#   bash bench/close/wine.sh [BUILD] [ROUNDS]
#
# BUILD: the x86_64 Windows build (default build/win64), whose Wine prefix
# and display it uses. Prints the median and the worst of ROUNDS (default
# 10) closes, in ms. The Linux program's figures: bench/close/run.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(readlink -f "${1:-$root/build/win64}")
rounds=${2:-10}
export VORLANE_WINEPREFIX=$build/wineprefix
# The work folder, what is started from it, winpath and new_folder.
source "$root/tests/e2e-win/win_lib.bash"
win_init wine_close "$build/Vorlane.exe" "$build/tests/vorlane_helper.exe" \
  "$build/tests/close_window.exe" "$root/tests/win32/wine.sh"
now_ms() { echo $(($(date +%s%N) / 1000000)); }
source "$root/bench/close/figures.bash"

new_folder app
app=$work/app
"${wine[@]}" "$app/vorlane_helper.exe" exit 0  # the prefix and its display are up

# close_ms CHILD ROUND: one start, one close, with the child running (it
# waits for a file of this round's) or pausing; prints the milliseconds
# from the close request to the end of the program.
close_ms() {
  local steps="out bench-ready"
  [ "$1" = running ] && steps="$steps wait-file $(winpath "$app/go-$2")"
  printf '[Set]\r\nCommand="%s"\r\nInterval=3600\r\nParameters=%s\r\n' \
    "$(winpath "$app/vorlane_helper.exe")" "$steps" >"$app/Vorlane.ini"
  rm -f "$app"/*.txt
  "${wine[@]}" "$app/Vorlane.exe" >/dev/null 2>&1 &
  local pid=$!
  pids+=("$pid")
  until grep -aqs $'\tbench-ready' "$app"/????-??-??.txt; do sleep 0.05; done
  sleep 0.5  # the window is shown by now
  local t0
  t0=$(now_ms)
  "${wine[@]}" "$closer" Vorlane "$(winpath "$app/Vorlane.exe")" 30 >/dev/null
  wait "$pid" || true
  echo $(($(now_ms) - t0))
  : >"$app/go-$2"  # a child still running ends, and its drainer with it
}

client=()
for ((i = 0; i < rounds; ++i)); do
  t0=$(now_ms)
  "${wine[@]}" "$closer" "no such window" 'Z:\nowhere\Vorlane.exe' 0 >/dev/null || true
  client+=($(($(now_ms) - t0)))
done
read -r client_median client_worst < <(stats "${client[@]}")

printf '%-30s %10s %10s %16s\n' "case" "median ms" "worst ms" "median/baseline"
printf '%-30s %10s %10s %16s\n' "baseline: close client alone" "$client_median" "$client_worst" "1.0"
for child in running pause; do
  times=()
  for ((i = 0; i < rounds; ++i)); do times+=("$(close_ms "$child" "$i")"); done
  read -r median worst < <(stats "${times[@]}")
  printf '%-30s %10s %10s %16s\n' "window, child $child" "$median" "$worst" \
    "$(ratio "$median" "$client_median")"
done
