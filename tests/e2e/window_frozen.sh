#!/usr/bin/env bash
# The view never holds up the file: with the X server stopped (a hung
# display), a child floods the log, and every byte it writes reaches the day's
# file while the window cannot draw. Once the display answers again, the view
# shows the newest records, and a close request ends the program.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"

kBytes=20000000
"$E2E_HELPER" flood $kBytes lines >"$E2E_DIR/expected"
# One run (the next would come in an hour) that first waits for the display
# to be stopped, then floods.
e2e_ini sh 3600 "-c 'while [ ! -e \"$E2E_DIR/stopped\" ]; do sleep 0.05; done; exec \"$E2E_HELPER\" flood $kBytes lines'"
start_display
xvfb=${E2E_PIDS[-1]}
start_program
wait_for 60 has_window || e2e_fail "no window titled Vorlane"
window=$(window_id)

kill -STOP "$xvfb"
touch "$E2E_DIR/stopped"
whole_run() { run_output "$E2E_DIR/got" && [ "$(stat -c %s "$E2E_DIR/got")" -ge $kBytes ]; }
if ! wait_for 300 whole_run; then
  kill -CONT "$xvfb"
  e2e_fail "the flood did not reach the file while the display was stopped"
fi
kill -CONT "$xvfb"
cmp "$E2E_DIR/expected" "$E2E_DIR/got" || e2e_fail "the file does not hold the child's bytes"

# The last record's text, as the view shows it.
last=$(tail -n 1 "$E2E_DIR/expected")
wait_for 60 view_has "$window" "$last" || e2e_fail "the view does not show the newest record"
wm_close "$window"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on WM_DELETE_WINDOW"
echo "window_frozen: passed"
