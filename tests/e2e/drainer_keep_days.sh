#!/usr/bin/env bash
# KeepDays in the drainer: a run still going at the close is drained past
# midnight; the drainer creates the new day's file and deletes the day files
# past keeping, as the program would have.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/fault_lib.bash"
fault_init "$@"

# KeepDays=2: the program's day file (2031-03-10) keeps the day before; the
# drainer's (2031-03-11) lets it go, and what is older.
fake_clock "2031-03-10 12:00:00"
echo old >"$F_APP/2031-03-09.txt"
echo old >"$F_APP/2031-03-12.txt"  # after the new day: stays
closed="$F_DIR/closed"
stop="$F_DIR/stop"
ini /bin/sh 3600 "-c 'echo started; while [ ! -e $closed ]; do sleep 0.05; done; while [ ! -e $stop ]; do echo drained; sleep 0.1; done; echo all done'"
printf 'KeepDays=2\r\n' >>"$F_APP/Vorlane.ini"
start_program

wait_for 60 in_day 2031-03-10 started || fault_fail "the run did not start"
[ -f "$F_APP/2031-03-09.txt" ] || fault_fail "the day before was deleted at the start"
stop_program
has_drainer || fault_fail "no drainer took the run over"
touch "$closed"
wait_for 60 in_day 2031-03-10 drained || fault_fail "the drainer records nothing"
[ -f "$F_APP/2031-03-09.txt" ] || fault_fail "the day before was deleted before the new day"

fake_clock "2031-03-10 23:59:58"
wait_for 60 in_day 2031-03-11 drained || fault_fail "the drainer wrote no new day's file"
[ ! -e "$F_APP/2031-03-09.txt" ] || fault_fail "the drainer kept the day past keeping"
[ -f "$F_APP/2031-03-10.txt" ] || fault_fail "the drainer deleted the day before the new one"
[ -f "$F_APP/2031-03-12.txt" ] || fault_fail "the drainer deleted a later day"
touch "$stop"
wait_for 60 in_day 2031-03-11 "all done" || fault_fail "the run's last output is missing"
wait_for 60 no_drainer || fault_fail "the drainer did not end"
rm "$F_APP/2031-03-12.txt"  # planted: no records of ours
check_records
echo "drainer_keep_days: passed"
