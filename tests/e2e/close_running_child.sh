#!/usr/bin/env bash
# Closing never costs the running job: a child that still runs when the
# program closes is not killed, and everything it writes afterwards (here for
# about 3 s) still reaches the day's file, in order, in records as before.
# The drainer that takes it over is gone once the child has ended. Once
# headless with SIGTERM, once with the window and WM_DELETE_WINDOW.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"

no_drainer() { [ -z "$(drainers_of_folder)" ]; }

for mode in headless window; do
  echo "-- $mode"
  rm -f "$E2E_APP"/*.txt "$E2E_DIR/closed" "$E2E_DIR/finished"
  e2e_ini sh 3600 "-c 'echo started; while [ ! -e \"$E2E_DIR/closed\" ]; do sleep 0.05; done; i=1; while [ \$i -le 30 ]; do echo \"after close \$i\"; i=\$((i+1)); sleep 0.1; done; echo all done; touch \"$E2E_DIR/finished\"'"
  if [ "$mode" = window ]; then
    start_display
    start_program
    wait_for 60 has_window || e2e_fail "no window titled Vorlane"
  else
    unset DISPLAY WAYLAND_DISPLAY
    start_program
  fi
  wait_for 60 log_has started || e2e_fail "$mode: the child did not start"
  if [ "$mode" = window ]; then wm_close "$(window_id)"; else kill -TERM "$E2E_VORLANE"; fi
  wait_for 60 ended "$E2E_VORLANE" || e2e_fail "$mode: the program did not end on the close"
  status=$(program_exit_status)
  [ "$status" = 0 ] || e2e_fail "$mode: exit status $status"
  touch "$E2E_DIR/closed"
  wait_for 60 test -e "$E2E_DIR/finished" || e2e_fail "$mode: the child did not finish: it was killed"
  wait_for 60 log_has "all done" || e2e_fail "$mode: what the child wrote after the close is not in the file"
  wait_for 60 no_drainer || e2e_fail "$mode: a drainer is left after the child ended"
  # Every line, once, in order, and every record whole.
  run_output "$E2E_DIR/got" || e2e_fail "$mode: a record was cut"
  expected="started"$'\n'
  for i in $(seq 1 30); do expected+="after close $i"$'\n'; done
  expected+="all done"$'\n'
  [ "$(cat "$E2E_DIR/got"; echo x)" = "${expected}x" ] ||
    e2e_fail "$mode: the child's output differs: $(head -c 300 "$E2E_DIR/got" | cat -A)"
done
echo "close_running_child: passed"
