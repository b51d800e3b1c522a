#!/usr/bin/env bash
# One scheduler per program folder, the Windows program under Wine:
#   win_one_scheduler.sh Vorlane.exe vorlane_helper.exe close_window.exe WINE_RUNNER...
# A second Vorlane.exe started in the folder of a running one ends at once
# with status 0 and runs no job (one run an hour: a second task line would
# come at once); the first runs on and still closes as ever. While the first
# hangs (stopped), its window does not answer: a start then shows a message
# box that says so, with the first's process id, and ends with status 1 once
# its button is pressed (message_box.exe, beside close_window.exe, reads the
# box and presses it).
source "$(dirname "$0")/win_lib.bash"
win_init win_one_scheduler "$@"

runs() { cat "$dir"/????-??-??.txt 2>/dev/null | grep -c 'vorlane_helper.exe' || true; }

new_folder app
dir=$work/app
printf '[Set]\r\nCommand="%s"\r\nInterval=3600\r\nParameters=out first\r\n' \
  "$(winpath "$dir/vorlane_helper.exe")" >"$dir/Vorlane.ini"

"${wine[@]}" "$dir/Vorlane.exe" >/dev/null 2>&1 &
first=$!
pids+=("$first")
wait_for 60 eval '[ "$(runs)" -ge 1 ]' || fail "the first program did not run the job"

"${wine[@]}" "$dir/Vorlane.exe" >/dev/null 2>&1 &
second=$!
pids+=("$second")
wait_for 60 eval '! kill -0 "$second" 2>/dev/null' || fail "the second start did not end"
wait "$second" || fail "the second start ended with an error"
[ "$(runs)" = 1 ] || fail "$(runs) task lines: the second start ran the job"
kill -0 "$first" 2>/dev/null || fail "the first program ended"

kill -STOP "$first"
"${wine[@]}" "$dir/Vorlane.exe" >/dev/null 2>"$work/third.err" &
third=$!
pids+=("$third")
"${wine[@]}" "$(dirname "$closer")/message_box.exe" "$(winpath "$dir/Vorlane.exe")" 60 \
  >"$work/box.txt" || fail "no message box of a start beside a hung program"
grep -qxE 'Vorlane already runs in this folder, without a window \(process id [0-9]+\)\.'$'\r''?' \
  "$work/box.txt" || fail "the message box said: $(cat "$work/box.txt")"
# Its button pressed, the start ends at once (tail looks each second).
timeout 60 tail --pid="$third" -f /dev/null || fail "the start did not end after its message"
third_status=0
wait "$third" || third_status=$?
[ "$third_status" = 1 ] || fail "the start beside a hung program ended with status $third_status"
[ "$(runs)" = 1 ] || fail "$(runs) task lines: the start beside a hung program ran the job"
kill -CONT "$first"

"${wine[@]}" "$closer" Vorlane "$(winpath "$dir/Vorlane.exe")" 30 ||
  fail "no window titled Vorlane of the first program"
wait_for 30 eval '! kill -0 "$first" 2>/dev/null' || fail "the first program did not end after WM_CLOSE"
wait "$first" || fail "the first program ended with an error"
echo "win_one_scheduler: the second start ended and ran no job"
