#!/usr/bin/env bash
# StampLines=1: every line the child writes is a record of its own, without
# its line end, headless: from the run, from what the run left running, and
# from the drainer that takes a run over at the close. A prompt without a
# line end is written while the child still waits for its answer.
#   stamp_lines.sh PROGRAM HELPER
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"
unset DISPLAY WAYLAND_DISPLAY

# lines_ini PARAMETERS [COMMAND]: the helper (or COMMAND) once an hour, with
# StampLines and LogExit.
lines_ini() {
  printf '[Set]\r\nCommand=%s\r\nInterval=3600\r\nParameters=%s\r\nLogExit=1\r\nStampLines=1\r\n' \
    "${2:-$E2E_HELPER}" "$1" >"$E2E_APP/Vorlane.ini"
}

# in_records SLICE EXPECTED_PY: has_records on the day's file.
in_records() { has_records "$(day_file)" "$1" "$2"; }

echo "-- line ends"
rm -f "$E2E_APP"/*.txt
# LF, CR LF, a lone CR, NUL, an empty line, 2401 bytes, a character across
# two writes, and an end without a line end.
lines_ini "hex 610a620d0a630d640a7800790a0a repeat 2401 7a hex 0a hex e4 sleep 300 hex b8ad0a out tail"
start_program
wait_for 60 log_has 'exit code 0, ' || e2e_fail "line ends: the run's end record did not come"
in_records 1:-1 "[b'a', b'b', b'c\\rd', b'x\\0y', b'', b'z' * 2400, b'z', '中'.encode(), b'tail']" ||
  e2e_fail "line ends: the records differ"
kill -TERM "$E2E_VORLANE"
ends_its_own_way "after SIGTERM"

echo "-- a prompt"
rm -f "$E2E_APP"/*.txt
lines_ini "out 'name? ' wait-file $E2E_DIR/answer hex 780a"
start_program
# Written after a second of quiet, while the child still waits.
wait_for 60 in_records 1: "[b'name? ']" 2>/dev/null ||
  e2e_fail "prompt: the prompt was not written as a record of its own before the run's end"
touch "$E2E_DIR/answer"
wait_for 60 log_has 'exit code 0, ' || e2e_fail "prompt: the run's end record did not come"
in_records 1:-1 "[b'name? ', b'x']" || e2e_fail "prompt: the records differ"
kill -TERM "$E2E_VORLANE"
ends_its_own_way "after SIGTERM"

echo "-- what the run left running"
rm -f "$E2E_APP"/*.txt
# A grandchild writes 80-byte lines, 8000 bytes of them, after the run's end.
lines_ini "grandchild-flood $E2E_DIR/go 8000"
start_program
wait_for 60 log_has 'exit code 0, ' || e2e_fail "leftovers: the run's end record did not come"
touch "$E2E_DIR/go"
wait_for 60 log_count_at_least 100 'abcdefghijklmnopqrstuvwxyz' ||
  e2e_fail "leftovers: the grandchild's lines did not come as 100 records"
in_records 2: "[bytes(ord('a') + i % 26 for i in range(79))] * 100" ||
  e2e_fail "leftovers: the records differ"
kill -TERM "$E2E_VORLANE"
ends_its_own_way "after SIGTERM"

echo "-- the drainer"
rm -f "$E2E_APP"/*.txt
# Two lines in one write, after the close: the drainer records two records.
lines_ini "-c 'echo started; while [ ! -e \"$E2E_DIR/closed\" ]; do sleep 0.05; done; printf \"one\\\\ntwo\\\\r\\\\nthree\"'" sh
start_program
wait_for 60 log_has started || e2e_fail "drainer: the child did not start"
kill -TERM "$E2E_VORLANE"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "drainer: the program did not end on the close"
touch "$E2E_DIR/closed"
wait_for 60 log_has "exit code" || e2e_fail "drainer: the run's end record did not come"
in_records 1:-1 "[b'started', b'one', b'two', b'three']" || e2e_fail "drainer: the records differ"
echo "stamp_lines: passed"
