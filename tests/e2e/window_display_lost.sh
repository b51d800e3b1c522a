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
ends_its_own_way "when its display went away"
echo "window_display_lost: passed"
