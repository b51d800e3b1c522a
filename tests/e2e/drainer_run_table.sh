#!/usr/bin/env bash
# RunTable in the drainer: a run still going at the close is finished by the
# drainer, past midnight; its one row goes into the table of the run's start
# day, with the run's start as the program saw it, its end as the drainer
# saw it, how it ended as the drainer can tell (on Linux it is not the
# command's parent: "exit code not known", which counts as failed), and all
# its bytes of output, those the program recorded and those the drainer did.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/fault_lib.bash"
fault_init "$@"

fake_clock "2031-03-10 23:59:00"
closed="$F_DIR/closed"
# 8 bytes before the close, 14 after it.
ini /bin/sh 3600 "-c 'echo started; while [ ! -e $closed ]; do sleep 0.05; done; echo \"drained, \\\"ok\\\"\"; exit 7'"
printf 'RunTable=1\r\n' >>"$F_APP/Vorlane.ini"
start_program

wait_for 60 in_day 2031-03-10 started || fault_fail "the run did not start"
stop_program
has_drainer || fault_fail "no drainer took the run over"
[ ! -e "$F_APP/2031-03-10.runs.csv" ] || fault_fail "the program wrote a row for a run it handed over: $(cat -A "$F_APP/2031-03-10.runs.csv")"
fake_clock "2031-03-11 00:00:30"
touch "$closed"
wait_for 60 in_day 2031-03-11 'drained, "ok"' || fault_fail "the drainer records nothing"
wait_for 60 no_drainer || fault_fail "the drainer did not end"
[ ! -e "$F_APP/2031-03-11.runs.csv" ] || fault_fail "the row went to the end's day"
table=$(cat -A "$F_APP/2031-03-10.runs.csv" 2>/dev/null) || fault_fail "no table of runs"
python3 - "$F_APP/2031-03-10.runs.csv" <<'PY' || fault_fail "the drainer's row is not the run's: $table"
import csv, io, re, sys
data = open(sys.argv[1], "rb").read()
assert data.endswith(b"\r\n"), data
rows = list(csv.reader(io.StringIO(data.decode("ascii"), newline="")))
assert rows[0] == ["start", "end", "seconds", "ended", "exit code or signal", "bytes of output",
                   "failed"], rows[0]
assert len(rows) == 2, rows
start, end, seconds, ended, code, size, failed = rows[1]
assert re.fullmatch(r"2031-03-10 23:59:0\d", start), start
assert re.fullmatch(r"2031-03-11 00:00:3\d", end), end
assert re.fullmatch(r"\d+\.\d", seconds), seconds
assert (ended, code, size, failed) == ("exit code not known", "", "22", "yes"), rows[1]
PY
check_records
echo "drainer_run_table: passed"
