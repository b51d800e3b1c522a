#!/usr/bin/env bash
# Close latency of the real program: from the close request to the end of
# the process, while a child runs and during the pause, headless (SIGTERM)
# and with a window on a private Xvfb display (WM_DELETE_WINDOW as a window
# manager sends it); and headless while a child floods the log and the
# disk's writes hang, as a hung network share's do (the program folder on
# tests/e2e/hang_fs.py, FUSE; root only, the row says so where it cannot
# mount). The baseline, measured the same way in the same run, is a process
# that SIGTERM ends by its default action (sleep).
#
#   bash bench/close/run.sh PROGRAM HELPER [ROUNDS]
#
# e.g. bash bench/close/run.sh build/release/vorlane build/release/tests/vorlane_helper
# Prints the median and the worst of ROUNDS (default 10) closes, in ms. In
# the hung-disk row a close that has not ended the program 30 s after SIGTERM
# counts as 30000 ms (the disk then goes on and the program is let end).
set -euo pipefail
rounds=${3:-10}
source "$(dirname "$0")/../../tests/e2e/e2e_lib.bash"
e2e_init "$1" "$2"

source "$(dirname "$0")/figures.bash"

# close_ms HOW: one start, one close; prints the milliseconds to the end.
close_ms() {
  rm -f "$E2E_APP"/*.txt
  if [ "$1" = window ]; then start_program; else start_program -u DISPLAY; fi
  wait_for 60 log_has "bench-ready" || e2e_fail "no record"
  if [ "$1" = window ]; then
    wait_for 60 has_window || e2e_fail "no window"
    local window
    window=$(window_id)
    local t0
    t0=$(now_ms)
    wm_close "$window"
  else
    local t0
    t0=$(now_ms)
    kill -TERM "$E2E_VORLANE"
  fi
  wait "$E2E_VORLANE" || true
  echo $(($(now_ms) - t0))
}

baseline=()
for ((i = 0; i < rounds; ++i)); do
  sleep 1000 &
  pid=$!
  t0=$(now_ms)
  kill -TERM "$pid"
  wait "$pid" || true
  baseline+=($(($(now_ms) - t0)))
done
read -r base_median base_worst < <(stats "${baseline[@]}")

# The window manager's part: the close client alone, sending to the root
# window, where nobody answers.
start_display
root=$(xwininfo -root | awk '/Window id:/ { print $4 }')
client=()
for ((i = 0; i < rounds; ++i)); do
  t0=$(now_ms)
  wm_close "$((root))"
  client+=($(($(now_ms) - t0)))
done
read -r client_median client_worst < <(stats "${client[@]}")

printf '%-30s %10s %10s %16s\n' "case" "median ms" "worst ms" "median/baseline"
printf '%-30s %10s %10s %16s\n' "baseline: sleep, SIGTERM" "$base_median" "$base_worst" "1.0"
printf '%-30s %10s %10s %16s\n' "baseline: close client alone" "$client_median" "$client_worst" "1.0"
for child in running pause; do
  if [ "$child" = running ]; then
    e2e_ini "$E2E_HELPER" 3600 'out bench-ready sleep 60000'
  else
    e2e_ini "$E2E_HELPER" 3600 'out bench-ready'
  fi
  for how in headless window; do
    times=()
    for ((i = 0; i < rounds; ++i)); do times+=("$(close_ms "$how")"); done
    read -r median worst < <(stats "${times[@]}")
    if [ "$how" = window ]; then base=$client_median; else base=$base_median; fi
    printf '%-30s %10s %10s %16s\n' "$how, child $child" "$median" "$worst" "$(ratio "$median" "$base")"
  done
done

# The disk's writes hang: the program folder moves onto hang_fs.py for the
# rest of the run. Each round: a flood whose first 2 MB reach the file, then
# the writes hang and the child floods on; a second later SIGTERM.
source "$(dirname "$0")/../../tests/e2e/hang_fs.bash"
hung_limit_ms=30000
day_size_at_least() { local f; f=$(day_file) && [ "$(stat -c %s "$f")" -ge "$1" ]; }
no_drainer() { [ -z "$(drainers_of_folder)" ]; }

# hung_close_ms: one start, one close while the writes hang; prints the
# milliseconds to the end (hung_limit_ms when it has not ended by then).
hung_close_ms() {
  rm -f "$E2E_APP"/*.txt
  start_program -u DISPLAY
  wait_for 60 day_size_at_least 1000000 || e2e_fail "the flood's records do not flow"
  hang_writes
  wait_for 60 writes_hang || e2e_fail "no write hangs"
  sleep 1
  local t0 ms=$hung_limit_ms
  t0=$(now_ms)
  kill -TERM "$E2E_VORLANE"
  if ended_by "$E2E_VORLANE" $((t0 + hung_limit_ms)); then ms=$(($(now_ms) - t0)); fi
  unhang_writes
  wait_for 120 ended "$E2E_VORLANE" || kill -KILL "$E2E_VORLANE" 2>/dev/null || true
  wait "$E2E_VORLANE" || true
  # The drainer of the flood goes, and with it the child (its pipe breaks).
  local pid
  for pid in $(drainers_of_folder); do kill -KILL "$pid" 2>/dev/null || true; done
  wait_for 60 no_drainer || e2e_fail "a drainer does not end"
  echo "$ms"
}

if hang_fs_init; then
  e2e_ini "$E2E_HELPER" 3600 "flood 2000000 lines wait-file $HANG_FS_FLAG flood 30000000 lines"
  times=()
  for ((i = 0; i < rounds; ++i)); do times+=("$(hung_close_ms)"); done
  read -r median worst < <(stats "${times[@]}")
  printf '%-30s %10s %10s %16s\n' "headless, disk's writes hang" "$median" "$worst" \
    "$(ratio "$median" "$base_median")"
else
  printf '%-30s %s\n' "headless, disk's writes hang" "not measured: $HANG_FS_REASON"
fi
