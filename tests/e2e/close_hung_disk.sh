#!/usr/bin/env bash
# Closing while the disk's writes hang, as a hung network share's do: the
# program folder lies on a file system (hang_fs.py) whose writes block while
# a flag is set. A child floods the log; once its records flow, the writes
# are made to hang and the child floods on, then SIGTERM comes. The program
# must be gone within 10 s: what is queued is written for at most about two
# seconds, and nothing in its end waits on the disk beyond that (the goal is
# about 2 s; bench/close measures it). Once the disk goes on, the day's file
# holds whole records only: a write that the end cut off is ended with CR LF
# by the next writer, the drainer of the still running child, before its own
# records; and what the child wrote at its end reaches the file.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"
source "$(dirname "$0")/hang_fs.bash"
hang_fs_init || { echo "close_hung_disk: skipped: $HANG_FS_REASON"; exit "$HANG_FS_SKIP"; }
unset DISPLAY WAYLAND_DISPLAY

no_drainer() { [ -z "$(drainers_of_folder)" ]; }
day_size_at_least() { local f; f=$(day_file) && [ "$(stat -c %s "$f")" -ge "$1" ]; }

# 2 MB that flow to the file, then, once the writes hang, 30 MB more.
e2e_ini "$E2E_HELPER" 3600 \
  "out flood-start flood 2000000 lines wait-file $HANG_FS_FLAG flood 30000000 lines out flood-done"
start_program
wait_for 60 day_size_at_least 1000000 || e2e_fail "the flood's records do not flow"
hang_writes
wait_for 60 writes_hang || e2e_fail "no write of the program hangs"
# The queue fills behind the hung write meanwhile: the bound holds whatever
# the program is doing; this only makes its hardest moment likely.
sleep 1

t0=$(now_ms)
kill -TERM "$E2E_VORLANE"
if ! ended_by "$E2E_VORLANE" $((t0 + 10000)); then
  # Where its threads wait, and how long it takes once the disk goes on.
  echo "--- the program's threads 10 s after SIGTERM (state, kernel wait):" >&2
  for task in /proc/"$E2E_VORLANE"/task/*; do
    echo "$(awk '{print $2, $3}' "$task/stat" 2>/dev/null) $(cat "$task/wchan" 2>/dev/null)" >&2
  done
  unhang_writes
  wait_for 120 ended "$E2E_VORLANE" || true
  if running "$E2E_VORLANE"; then
    e2e_fail "the program did not end within 10 s of SIGTERM while the disk's writes hung; not within 120 s more after the disk went on"
  fi
  e2e_fail "the program did not end within 10 s of SIGTERM while the disk's writes hung; it ended $(($(now_ms) - t0)) ms after SIGTERM, once the disk went on"
fi
ended_ms=$(($(now_ms) - t0))
status=$(program_exit_status)
[ "$status" = 0 ] || e2e_fail "the program ended with status $status"

unhang_writes
wait_for 300 log_has flood-done || e2e_fail "what the child wrote at its end did not reach the file"
wait_for 120 no_drainer || e2e_fail "a drainer is left after the child ended"
"$E2E_PYTHON" "$(dirname "$0")/whole_records.py" "$(day_file)" ||
  e2e_fail "the day's file holds a record that is not whole"
echo "close_hung_disk: passed (the program ended $ended_ms ms after SIGTERM)"
