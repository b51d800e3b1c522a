#!/usr/bin/env bash
# StampLines=1 in the Windows program: every line a record of its own, its
# line end dropped (LF, CR LF; a lone CR stays), converted from the console's
# code page; a prompt without a line end is written while the child waits:
#   win_stamp_lines.sh Vorlane.exe vorlane_helper.exe close_window.exe WINE_RUNNER...
source "$(dirname "$0")/win_lib.bash"
win_init win_stamp_lines "$@"

# lines_case NAME "HELPER STEPS": starts the program in a folder of its own,
# the helper with STEPS its command, in code page 850 (ü is 81 there and FC
# in the ANSI code page 1252); $dir and $pid are the case's.
lines_case() {
  dir=$work/$1
  new_folder "$1"
  printf '[Set]\r\nCommand="%s"\r\nInterval=3600\r\nParameters=%s\r\nOutputCodePage=850\r\nLogExit=1\r\nStampLines=1\r\n' \
    "$(winpath "$dir/vorlane_helper.exe")" "$2" >"$dir/Vorlane.ini"
  LC_ALL=en_US.UTF-8 "${wine[@]}" "$dir/Vorlane.exe" >/dev/null 2>&1 &
  pid=$!
  pids+=("$pid")
}

# close_case NAME: closes the case's window and waits for the program's end.
close_case() {
  "${wine[@]}" "$closer" Vorlane "$(winpath "$dir/Vorlane.exe")" 30 ||
    fail "$1: no window titled Vorlane of this program"
  wait_for 60 eval '! kill -0 "$pid" 2>/dev/null' || fail "$1: the program did not end after WM_CLOSE"
}

lines_case line_ends 'hex 610a620d0a630d640a7800790a0a repeat 2401 7a hex 0a810a out tail'
wait_for 60 eval 'has "$dir" "exit code 0, "' || fail "line_ends: the run's end record did not come"
close_case line_ends
has_records "$(day_file "$dir")" 1:-1 \
  "[b'a', b'b', b'c\\rd', b'x\\0y', b'', b'z' * 2400, b'z', b'\\xfc', b'tail']" ||
  fail "line_ends: the records differ"
echo "win_stamp_lines: line ends as expected"

lines_case prompt "out \"name? \" wait-file $(winpath "$work/answer") hex 780a"
wait_for 60 eval 'has_records "$(day_file "$dir")" 1: "[b\"name? \"]" 2>/dev/null' ||
  fail "prompt: the prompt was not written as a record of its own before the run's end"
touch "$work/answer"
wait_for 60 eval 'has "$dir" "exit code 0, "' || fail "prompt: the run's end record did not come"
close_case prompt
has_records "$(day_file "$dir")" 1:-1 "[b'name? ', b'x']" || fail "prompt: the records differ"
echo "win_stamp_lines: passed"
