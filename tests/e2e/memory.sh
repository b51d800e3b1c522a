#!/usr/bin/env bash
# A long run with a window on a private X display: a child floods the log
# without a pause, run after run, while the view keeps at most its 500 most
# recent lines; the program's memory stays flat while the day's file grows
# tenfold. A fixed amount of work: 40 runs of 2.4 MB each.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"

# Each run writes 2.4 MB in 80-byte lines: pieces of up to 2400 bytes, so
# records of about 30 lines.
e2e_ini "$E2E_HELPER" 0 'flood 2400000 lines'
start_display
start_program

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$E2E_VORLANE/status"; }
# Runs that have begun: their task lines.
runs_at_least() { log_count_at_least "$1" "$(printf '\t\xe6\x89\xa7\xe8\xa1\x8c')"; }

wait_for 300 runs_at_least 5 || e2e_fail "five runs did not begin"
early=$(rss_kb)
wait_for 600 runs_at_least 41 || e2e_fail "forty runs did not end"
late=$(rss_kb)
running "$E2E_VORLANE" || e2e_fail "the program ended"
echo "resident memory: ${early} kB after 4 runs, ${late} kB after 40 runs"
# 86 MB more text went through the view; kept, it would need far more than this.
[ $((late - early)) -lt 16384 ] || e2e_fail "memory grew by $((late - early)) kB"

wait_for 60 has_window || e2e_fail "no window titled Vorlane"
wm_close "$(window_id)"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on WM_DELETE_WINDOW"
echo "memory: passed"
