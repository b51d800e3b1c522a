#!/usr/bin/env bash
# The program folder becomes unwritable while the program runs (as a user who
# is not root), with the day's file gone, and later writable again: the
# records of that time are dropped, neither written nor shown; the program
# goes on, and once the folder is writable the next record creates the day's
# file again. Then the day's name is taken by a folder for a while. Each time
# the records start to be dropped one line on standard error says so, with
# the system's reason, and one more when the file is written again.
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

wait_for 30 log_has phase-A || fault_fail "no record landed at the start"

chmod 555 "$F_APP"
rm -f "$F_APP"/*-*-*.txt
echo B >"$phase"
n=$(lines_in "$runs")
wait_for 30 at_least $((n + 5)) lines_in "$runs" || fault_fail "the runs stopped in the unwritable folder"
echo C >"$phase"
n=$(lines_in "$runs")
wait_for 30 at_least $((n + 3)) lines_in "$runs" || fault_fail "the runs stopped in the unwritable folder"
alive
[ -z "$(log_text)" ] || fault_fail "a day's file came into being in the unwritable folder"

chmod 755 "$F_APP"
wait_for 30 log_has phase-C || fault_fail "no record landed once the folder was writable again"
alive
[ "$(log_count phase-B)" = 0 ] || fault_fail "a record of the unwritable time reached the file"
if grep -aqF phase-B "$F_DIR/stdout.txt"; then
  fault_fail "a dropped record was shown"
fi
grep -aqF phase-C "$F_DIR/stdout.txt" || fault_fail "a written record was not shown"

# The day's name a folder: records are dropped again, and said so again.
echo D >"$phase"
until rm -f "$F_APP"/*-*-*.txt && mkdir "$F_APP/$(date +%F).txt" 2>/dev/null; do :; done
n=$(lines_in "$runs")
wait_for 30 at_least $((n + 3)) lines_in "$runs" || fault_fail "the runs stopped"
rmdir "$F_APP"/*-*-*.txt
echo E >"$phase"
wait_for 30 log_has phase-E || fault_fail "no record landed once the day's name was free again"
stop_program
check_records

# On standard error, in this order and nothing else: dropping in the
# unwritable folder, written again, dropping where a folder has the name,
# written again. Never on standard output.
day="$F_APP/[0-9]{4}-[0-9]{2}-[0-9]{2}\.txt"
python3 - "$F_DIR/stderr.txt" "$day" <<'PY' || fault_fail "standard error does not say it once each time"
import re, sys
text = open(sys.argv[1], "rb").read().decode()
day = sys.argv[2]
dropping = r"-- vorlane: cannot write " + day + r": REASON; records are dropped until it can be written --\r\n"
again = r"-- vorlane: " + day + r" is written again; [1-9][0-9]* records \([1-9][0-9]* bytes\) were dropped --\r\n"
expected = (dropping.replace("REASON", "Permission denied") + again +
            dropping.replace("REASON", "Is a directory") + again)
if not re.fullmatch(expected, text):
    sys.exit(f"standard error: {text!r}")
PY
if grep -aqF -- "-- vorlane:" "$F_DIR/stdout.txt"; then
  fault_fail "standard output has a line that is not in the file"
fi
echo "fault_unwritable_folder: passed"
