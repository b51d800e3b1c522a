#!/usr/bin/env bash
# One scheduler per program folder, the Windows program under Wine:
#   win_one_scheduler.sh Vorlane.exe vorlane_helper.exe close_window.exe WINE_RUNNER...
# A second Vorlane.exe started in the folder of a running one ends at once
# with status 0 and runs no job (one run an hour: a second task line would
# come at once); the first runs on and still closes as ever.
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

"${wine[@]}" "$closer" Vorlane "$(winpath "$dir/Vorlane.exe")" 30 ||
  fail "no window titled Vorlane of the first program"
wait_for 30 eval '! kill -0 "$first" 2>/dev/null' || fail "the first program did not end after WM_CLOSE"
wait "$first" || fail "the first program ended with an error"
echo "win_one_scheduler: the second start ended and ran no job"
