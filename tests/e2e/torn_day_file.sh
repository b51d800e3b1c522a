#!/usr/bin/env bash
# The program starts on a day's file that another process left: one that ends
# inside a record (a program killed during a write, a cut-off flush, another
# writer that broke off), one that ends with a whole record, an empty one.
# What is there stays as it is; where the file ends inside a line, the
# program's first record starts after a CR LF of its own, on a line of its
# own; otherwise nothing comes between.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"
unset DISPLAY WAYLAND_DISPLAY

whole_records() { "$E2E_PYTHON" "$(dirname "$0")/whole_records.py" "$@"; }

declare -A before=(
  [torn]=$'2026-12-17 00:58:44\t执行任务echo hello\r\n2026-12-17 00:58:44\ta record cut off here'
  [whole]=$'2026-12-17 00:58:44\ta whole record\r\n'
  [empty]=''
)
for case in torn whole empty; do
  echo "-- $case"
  rm -f "$E2E_APP"/*.txt
  # The day's file of today and of tomorrow, should the run cross midnight.
  for day in "$(date +%F)" "$(date -d tomorrow +%F)"; do
    printf '%s' "${before[$case]}" >"$E2E_APP/$day.txt"
  done
  printf '%s' "${before[$case]}" >"$E2E_DIR/before"
  e2e_ini "$E2E_HELPER" 3600 'out torn-test-output'
  start_program
  written() {
    local f
    for f in "$E2E_APP"/*.txt; do grep -qF torn-test-output "$f" && echo "$f"; done
    return 0
  }
  has_written() { [ -n "$(written)" ]; }
  wait_for 60 has_written || e2e_fail "$case: no record was written"
  kill -TERM "$E2E_VORLANE"
  wait_for 60 ended "$E2E_VORLANE" || e2e_fail "$case: the program did not end"
  whole_records "$(written)" "$E2E_DIR/before" || e2e_fail "$case: the records are not whole"
  # Nothing between the old bytes, their line ended if need be, and the task line.
  expected_gap=""
  [ "$case" = torn ] && expected_gap=$'\r\n'
  "$E2E_PYTHON" - "$(written)" "$E2E_DIR/before" "$expected_gap" <<'PY' ||
import sys
data, before = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
rest = data[len(before) + len(sys.argv[3]):]
assert rest[19:20] == b"\t" and rest[20:].startswith("执行任务".encode()), rest[:60]
PY
    e2e_fail "$case: the task line does not follow what was there"
done
echo "torn_day_file: passed"
