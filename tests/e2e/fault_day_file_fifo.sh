#!/usr/bin/env bash
# The day's file name is a FIFO next to the program (as `mkfifo` makes one,
# with nobody reading it): the writer never waits on it. The records of that
# time are dropped, neither written nor shown; the program goes on and ends
# on SIGTERM; once the name is free, the next record creates the day's file.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/fault_lib.bash"
fault_init "$@"

work="$F_DIR/work"
mkdir "$work"
phase="$work/phase"
runs="$work/runs"

# Today's and tomorrow's names, for a test that crosses midnight. (Nothing
# here reads the day's files while they are FIFOs: that would wait.)
day_names() { echo "$F_APP/$(date +%F).txt" "$F_APP/$(date -d tomorrow +%F).txt"; }
# Made aside and renamed into place: the running program may create the
# day's file at any moment, and a rename replaces it in one step.
make_fifos() {
  local name
  for name in $(day_names); do
    rm -f "$work/fifo"
    mkfifo "$work/fifo"
    mv -f "$work/fifo" "$name"
  done
}
remove_fifos() {
  local name
  for name in $(day_names); do [ ! -p "$name" ] || rm -f "$name"; done
}
still_fifos() {
  local name
  for name in $(day_names); do [ -p "$name" ] || fault_fail "$name is no FIFO any more"; done
}

# Runs of the child, counted outside the program folder.
more_runs() {
  local n
  n=$(lines_in "$runs")
  wait_for 30 at_least $((n + $1)) lines_in "$runs" || fault_fail "the runs stopped: $2"
}

make_fifos
echo A >"$phase"
ini /bin/sh 0 "-c 'printf \"phase-%s\\n\" \"\$(cat \"\$0\")\"; echo run >>\"\$1\"' $phase $runs"
start_program
more_runs 5 "with a FIFO as the day's file"
alive
echo B >"$phase"
more_runs 3 "with a FIFO as the day's file"
alive
still_fifos
if grep -aqE 'phase-(A|B)' "$F_DIR/stdout.txt"; then
  fault_fail "a record dropped at the FIFO was shown"
fi

# The name is free: records come again.
remove_fifos
wait_for 30 log_has phase-B || fault_fail "no record landed once the FIFO was gone"
alive
[ "$(log_count phase-A)" = 0 ] || fault_fail "a record of the FIFO's time reached the file"
grep -aqF phase-B "$F_DIR/stdout.txt" || fault_fail "a written record was not shown"
check_records

# A FIFO again in the day's file's place, and SIGTERM meanwhile: the program
# ends at once with 0.
make_fifos
echo C >"$phase"
more_runs 5 "with a FIFO as the day's file again"
alive
kill -TERM "$F_VORLANE"
wait_for 10 ended "$F_VORLANE" || fault_fail "the program did not end on SIGTERM with a FIFO there"
status=0
wait "$F_VORLANE" || status=$?
[ "$status" = 0 ] || fault_fail "the program ended with status $status"
still_fifos
remove_fifos
if compgen -G "$F_APP/*.txt" >/dev/null; then fault_fail "a day's file took the FIFO's place"; fi
if grep -aqF phase-C "$F_DIR/stdout.txt"; then
  fault_fail "a record dropped at the second FIFO was shown"
fi
echo "fault_day_file_fifo: passed"
