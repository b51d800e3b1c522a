#!/usr/bin/env bash
# A drainer appends to a day's file that ends inside a record: after the
# program closed, another writer broke off in the middle of a record; what
# the running command writes next still starts on a line of its own, after a
# CR LF, and the bytes that were there stay as they are.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"
unset DISPLAY WAYLAND_DISPLAY

no_drainer() { [ -z "$(drainers_of_folder)" ]; }

e2e_ini sh 3600 "-c 'echo started; while [ ! -e \"$E2E_DIR/torn\" ]; do sleep 0.05; done; echo after the tear; echo all done'"
start_program
wait_for 60 log_has started || e2e_fail "the child did not start"
kill -TERM "$E2E_VORLANE"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on SIGTERM"
[ -n "$(drainers_of_folder)" ] || e2e_fail "no drainer took over the running command"
file=$(day_file)
printf '2026-12-17 00:58:44\tanother writer broke off he' >>"$file"
cp "$file" "$E2E_DIR/before"
touch "$E2E_DIR/torn"
wait_for 60 log_has "all done" || e2e_fail "what the child wrote after the close is not in the file"
wait_for 60 no_drainer || e2e_fail "a drainer is left after the child ended"
"$E2E_PYTHON" "$(dirname "$0")/whole_records.py" "$file" "$E2E_DIR/before" ||
  e2e_fail "the drainer's record continues the torn line"
echo "torn_day_file_drainer: passed"
