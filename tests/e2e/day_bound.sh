#!/usr/bin/env bash
# MaxDayMB in the settings, headless: a command that floods the day's file
# fills it to the bound and no further, its last record the one notice; the
# records echoed on standard output are the file's; the next day's file
# begins with the count of what the full day dropped, and is bounded too,
# also where a drainer writes into it after the close.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/fault_lib.bash"
fault_init "$@"

day1=2031-03-10
day2=2031-03-11
fake_clock "$day1 12:00:00"
# 3 MB in each run, every 2 seconds.
ini "$F_HELPER" 2 "fill 3000000 x"
printf 'MaxDayMB=1\r\n' >>"$F_APP/Vorlane.ini"
start_program

wait_for 60 in_day "$day1" "has reached its bound of 1 MB" || fault_fail "no notice of the bound"
fake_clock "$day2 00:00:00"
wait_for 60 test -s "$F_APP/$day2.txt" || fault_fail "no next day's file"
alive
stop_program
# A run still going at the close is finished by a drainer, which writes
# into the same file, judging the bound from its size on disk.
wait_for 60 no_drainer || fault_fail "the drainer did not end"

python3 - "$F_APP" "$day1" "$day2" "$F_DIR/stdout.txt" <<'PY' || fault_fail "the bound was not kept as promised"
import os, re, sys
folder, day1, day2, stdout = sys.argv[1:]
first = open(os.path.join(folder, day1 + ".txt"), "rb").read()
path = os.path.join(folder, day1 + ".txt")
assert len(first) <= 1048576, len(first)
records = first.split(b"\r\n")[:-1]
full = ("-- vorlane: %s has reached its bound of 1 MB; records are dropped until the day ends --" % path).encode()
assert records[-1].split(b"\t", 1)[1] == full, records[-1][:200]
assert first.count(b"has reached its bound") == 1
# Too little room was left for one more piece of 2400 bytes.
assert len(first) + 20 + 2400 + 2 > 1048576, len(first)
second = open(os.path.join(folder, day2 + ".txt"), "rb").read()
count = second.split(b"\r\n")[0].split(b"\t", 1)[1].decode()
m = re.fullmatch(r"-- vorlane: (.*) had reached its bound of 1 MB; (\d+) records \((\d+) bytes\) were dropped --", count)
assert m and m.group(1) == path, count
assert int(m.group(2)) > 0 and int(m.group(3)) >= int(m.group(2)) * 2400, count
assert len(second) <= 1048576, len(second)
# The echo has the program's records, not a drainer's: all of the full day's,
# then what it wrote of the next before the close.
echoed = open(stdout, "rb").read()
assert echoed.startswith(first) and (first + second).startswith(echoed), (
    len(echoed), len(first), len(second))
PY
check_records
echo "day_bound: passed"
