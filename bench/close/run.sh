#!/usr/bin/env bash
# Close latency of the real program: from the close request to the end of
# the process, while a child runs and during the pause, headless (SIGTERM)
# and with a window on a private Xvfb display (WM_DELETE_WINDOW as a window
# manager sends it). The baseline, measured the same way in the same run, is
# a process that SIGTERM ends by its default action (sleep).
#
#   bash bench/close/run.sh PROGRAM HELPER [ROUNDS]
#
# e.g. bash bench/close/run.sh build/release/vorlane build/release/tests/vorlane_helper
# Prints the median and the worst of ROUNDS (default 10) closes, in ms.
set -euo pipefail
rounds=${3:-10}
source "$(dirname "$0")/../../tests/e2e/e2e_lib.bash"
e2e_init "$1" "$2"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# stats MS...: "median worst"
stats() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)], a[NR] }'; }

# ratio MS BASE_MS
ratio() { awk -v m="$1" -v b="$2" 'BEGIN { if (b < 1) b = 1; printf "%.1f", m / b }'; }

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
