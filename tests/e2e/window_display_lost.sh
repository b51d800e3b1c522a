#!/usr/bin/env bash
# The X server goes away under a running program (killed, or the session
# ended) while a child floods the log: the program ends its own way, with
# status 0 and what it had queued written, every record of the file whole.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"

e2e_ini "$E2E_HELPER" 0 'flood 2400000 lines'
start_display
xvfb=${E2E_PIDS[-1]}
start_program
wait_for 60 has_window || e2e_fail "no window titled Vorlane"
wait_for 120 log_count_at_least 3 "$E2E_HELPER" || e2e_fail "the runs did not start"

kill -KILL "$xvfb"
wait_for 30 ended "$E2E_VORLANE" || e2e_fail "the program did not end when its display went away"
status=$(program_exit_status)
[ "$status" = 0 ] || e2e_fail "exit status $status: $(head -c 500 "$E2E_DIR/stderr.txt")"
run_output "$E2E_DIR/got" || e2e_fail "the file ends inside a record"
echo "window_display_lost: passed"
