#!/usr/bin/env bash
# The program's folder renamed while the program runs: the records keep
# coming, into the day's file of the folder under its new name and on
# standard output, and no folder comes into being under the old name. The
# next day's file is created there too, and KeepDays deletes the old day
# files there.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/fault_lib.bash"
fault_init "$@"

# KeepDays=2: the start's day file (2031-03-10) keeps the day before, the
# next day's (2031-03-11) lets it go.
fake_clock "2031-03-10 12:00:00"
echo old >"$F_APP/2031-03-09.txt"
ini "$F_HELPER" 1 "out tick"
printf 'KeepDays=2\r\n' >>"$F_APP/Vorlane.ini"
start_program

day_count() { grep -acF tick "$F_APP/$1.txt" 2>/dev/null || echo 0; }
echoed() { grep -acF tick "$F_DIR/stdout.txt" || true; }

wait_for 60 at_least 1 day_count 2031-03-10 || fault_fail "no record at the start"
[ -f "$F_APP/2031-03-09.txt" ] || fault_fail "the day before was deleted at the start"

old="$F_APP"
mv "$F_APP" "$F_DIR/renamed"
F_APP="$F_DIR/renamed"
n=$(day_count 2031-03-10)
shown=$(echoed)
wait_for 60 at_least $((n + 3)) day_count 2031-03-10 ||
  fault_fail "the records stopped when the folder was renamed"
wait_for 60 at_least $((shown + 3)) echoed || fault_fail "standard output stopped with the rename"
alive

fake_clock "2031-03-10 23:59:58"
wait_for 60 at_least 1 day_count 2031-03-11 || fault_fail "no day's file for the next day"
[ ! -e "$F_APP/2031-03-09.txt" ] || fault_fail "the day past keeping is still there"
[ -f "$F_APP/2031-03-10.txt" ] || fault_fail "the day before the new one was deleted"
[ ! -e "$old" ] || fault_fail "something came into being under the old name: $(ls -la "$old")"
stop_program
check_records
[ ! -s "$F_DIR/stderr.txt" ] || fault_fail "the program said something: $(head -c 500 "$F_DIR/stderr.txt")"
echo "folder_renamed: passed"
