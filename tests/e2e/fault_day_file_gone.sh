#!/usr/bin/env bash
# The day's file is deleted, and later moved away, by another program while
# the program runs: the next record creates it again, and nothing written
# after the move goes into the moved file.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/fault_lib.bash"
fault_init "$@"

work="$F_DIR/work"
mkdir "$work"
phase="$work/phase"
echo A >"$phase"
ini /bin/sh 0 "-c 'printf \"phase-%s\\n\" \"\$(cat \"\$0\")\"' $phase"
start_program
wait_for 30 log_has phase-A || fault_fail "no record landed at the start"

# Deleted: the texts logged after it are in a new file of the same name.
rm -f "$F_APP"/*-*-*.txt
echo B >"$phase"
wait_for 30 log_has phase-B || fault_fail "the deleted day's file was not created again"

# Moved: the same, and the moved file gets none of them.
mkdir "$work/moved"
mv "$F_APP"/*-*-*.txt "$work/moved/"
echo C >"$phase"
wait_for 30 log_has phase-C || fault_fail "the moved day's file was not created again"
alive
stop_program

if cat "$work/moved"/*.txt | grep -aqF phase-C; then
  fault_fail "a record logged after the move went into the moved file"
fi
check_records
echo "fault_day_file_gone: passed"
