#!/usr/bin/env bash
# The program folder becomes unwritable while the program runs (as a user who
# is not root), with the day's file gone, and later writable again: the
# records of that time are dropped, neither written nor shown; the program
# goes on, and once the folder is writable the next record creates the day's
# file again.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/fault_lib.bash"
fault_init "$@"
as_unprivileged

# The child prints the phase the test is in and counts its runs in a file of
# its own, outside the program folder.
work="$F_DIR/work"
mkdir -m 777 "$work"
phase="$work/phase"
runs="$work/runs"
echo A >"$phase"
ini /bin/sh 0 "-c 'printf \"phase-%s\\n\" \"\$(cat \"\$0\")\"; echo run >>\"\$1\"' $phase $runs"
start_program

wait_until 30 log_has phase-A || fault_fail "no record landed at the start"

chmod 555 "$F_APP"
rm -f "$F_APP"/*-*-*.txt
echo B >"$phase"
n=$(lines_in "$runs")
wait_until 30 at_least $((n + 5)) lines_in "$runs" || fault_fail "the runs stopped in the unwritable folder"
echo C >"$phase"
n=$(lines_in "$runs")
wait_until 30 at_least $((n + 3)) lines_in "$runs" || fault_fail "the runs stopped in the unwritable folder"
alive
[ -z "$(log_text)" ] || fault_fail "a day's file came into being in the unwritable folder"

chmod 755 "$F_APP"
wait_until 30 log_has phase-C || fault_fail "no record landed once the folder was writable again"
alive
[ "$(log_count phase-B)" = 0 ] || fault_fail "a record of the unwritable time reached the file"
if grep -aqF phase-B "$F_DIR/stdout.txt"; then
  fault_fail "a dropped record was shown"
fi
grep -aqF phase-C "$F_DIR/stdout.txt" || fault_fail "a written record was not shown"
stop_program
check_records
echo "fault_unwritable_folder: passed"
