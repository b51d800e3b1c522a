#!/usr/bin/env bash
# A long run with a window on a private X display: a child floods the log
# without a pause, the view keeps at most its 500 most recent lines, and the
# program's memory stays flat while the day's file grows tenfold.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"

# Runs without a pause, each writing 2.4 MB in 80-byte lines: pieces of up
# to 2400 bytes, so records of about 30 lines.
e2e_ini "$E2E_HELPER" 0 'flood 2400000 lines'
start_display
start_program

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$E2E_VORLANE/status"; }
file_size() {
  local file
  file=$(day_file) || { echo 0; return 0; }
  stat -c %s "$file"
}
log_size_at_least() { [ "$(file_size)" -ge "$1" ]; }

wait_for 120 log_size_at_least 8000000 || e2e_fail "the log did not reach 8 MB"
early=$(rss_kb)
wait_for 480 log_size_at_least 80000000 || e2e_fail "the log did not reach 80 MB"
late=$(rss_kb)
running "$E2E_VORLANE" || e2e_fail "the program ended"
echo "resident memory: ${early} kB at 8 MB of log, ${late} kB at 80 MB of log"
# 72 MB more text went through the view; kept, it would need far more than this.
[ $((late - early)) -lt 16384 ] || e2e_fail "memory grew by $((late - early)) kB"

wait_for 60 has_window || e2e_fail "no window titled Vorlane"
wm_close "$(window_id)"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on WM_DELETE_WINDOW"
echo "memory: passed"
