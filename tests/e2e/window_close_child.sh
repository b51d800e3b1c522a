#!/usr/bin/env bash
# The program with a window, on a private X display, closed by the window
# manager while its child runs: the program ends without waiting for the
# child, and the child, in a session of its own, runs on and finishes.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"

# The child (a shell) writes its pid and a line, waits for a file that only
# appears once the program has ended, then writes a marker file; after the
# program has ended it writes nothing to the pipe, whose reader is gone.
go="$E2E_DIR/go"
marker="$E2E_DIR/child-finished"
e2e_ini /bin/sh 3600 "-c 'echo \$\$ >\"\$2\"; echo child-started; while [ ! -e \"\$0\" ]; do sleep 0.05; done; echo done >\"\$1\"' '$go' '$marker' '$E2E_DIR/child.pid'"
start_display
start_program

wait_for 30 log_has "child-started" || e2e_fail "the child's output is not in the day's file"
wait_for 30 test -s "$E2E_DIR/child.pid" || e2e_fail "the child wrote no pid"
child=$(cat "$E2E_DIR/child.pid")
E2E_PIDS+=("$child")
wait_for 30 has_window || e2e_fail "no window titled Vorlane"
window=$(window_id)

wm_close "$window"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on WM_DELETE_WINDOW"
[ "$(program_exit_status)" = 0 ] || e2e_fail "the program did not end normally"
running "$child" || e2e_fail "the child did not outlive the program"
[ ! -e "$marker" ] || e2e_fail "the child finished before it could"

: >"$go"
wait_for 60 test -e "$marker" || e2e_fail "the child did not finish its work after the program ended"
[ "$(count_in_log '/bin/sh -c')" = 1 ] || e2e_fail "a further task ran"
echo "window_close_child: passed"
