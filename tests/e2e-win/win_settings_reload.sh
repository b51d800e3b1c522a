#!/usr/bin/env bash
# Settings read again without a restart, for the Windows program under Wine:
#   win_settings_reload.sh Vorlane.exe vorlane_helper.exe close_window.exe WINE_RUNNER...
# A change written during a run (the file's time and size as Windows tells
# them) leaves that run as it began and is the next run's, said in one
# record; a file gone keeps the settings in force, said once.
source "$(dirname "$0")/win_lib.bash"
win_init win_settings_reload "$@"

# ini DIR INTERVAL PARAMETERS TIMEOUT: the helper's settings, with LogExit.
ini() {
  printf '[Set]\r\nCommand="%s"\r\nInterval=%s\r\nParameters=%s\r\nTimeout=%s\r\nLogExit=1\r\n' \
    "$(winpath "$1/vorlane_helper.exe")" "$2" "$3" "$4" >"$1/Vorlane.ini"
}

# line_of DIR TEXT: the number of the first line of DIR's day file that holds TEXT.
line_of() { grep -anF -- "$2" "$(day_file "$1")" | head -n 1 | cut -d: -f1; }

# in_order DIR TEXT...: each TEXT is first found after the one before it.
in_order() {
  local dir=$1 last=0 text at
  shift
  for text in "$@"; do
    at=$(line_of "$dir" "$text")
    [ -n "$at" ] && [ "$at" -gt "$last" ] || return 1
    last=$at
  done
}

# ticks_after DIR TEXT: the records of output "tick" after the first that holds TEXT.
ticks_after() {
  local at
  at=$(line_of "$1" "$2")
  tail -n +"$at" "$(day_file "$1")" | grep -ac $'\ttick\r$' || true
}

name=reload
dir=$work/$name
new_folder "$name"
ini "$dir" 1 "out first-begun sleep 3000 out first-ended" 0
env LC_ALL=en_US.UTF-8 "${wine[@]}" "$dir/Vorlane.exe" >/dev/null 2>&1 &
pid=$!
pids+=("$pid")
wait_for 120 has_record "$dir" first-begun || fail "$name: the first run did not start"
ini "$dir" 3600 "out second-begun sleep 600000" 1
wait_for 120 has "$dir" "time limit of 1 s reached" ||
  fail "$name: the second run was not ended at its new limit: $(cat -A "$(day_file "$dir")" | head -c 1500)"
in_order "$dir" $'\tfirst-ended' "exit code 0" \
  "-- vorlane: Vorlane.ini read again: Interval 1 -> 3600, Parameters \"out first-begun sleep 3000 out first-ended\" -> \"out second-begun sleep 600000\", Timeout 0 -> 1 --" \
  $'\tsecond-begun' "time limit of 1 s reached" ||
  fail "$name: the first run was touched, or the change not recorded: $(cat -A "$(day_file "$dir")" | head -c 1500)"

"${wine[@]}" "$closer" Vorlane "$(winpath "$dir/Vorlane.exe")" 30 || fail "$name: no window titled Vorlane"
wait_for 60 eval '! kill -0 "$pid" 2>/dev/null' || fail "$name: the program did not end after WM_CLOSE"

name=gone
dir=$work/$name
new_folder "$name"
ini "$dir" 0 "out tick" 0
env LC_ALL=en_US.UTF-8 "${wine[@]}" "$dir/Vorlane.exe" >/dev/null 2>&1 &
pid=$!
pids+=("$pid")
wait_for 120 has_record "$dir" tick || fail "$name: no run"
rm "$dir/Vorlane.ini"
gone="-- vorlane: Vorlane.ini cannot be read; the settings in force are kept --"
wait_for 120 has "$dir" "$gone" || fail "$name: the missing file was not said"
wait_for 120 eval '[ "$(ticks_after "$dir" "$gone")" -ge 3 ]' ||
  fail "$name: the runs did not go on with the settings in force"
[ "$(grep -acF -- "$gone" "$(day_file "$dir")")" = 1 ] || fail "$name: the missing file was said more than once"
"${wine[@]}" "$closer" Vorlane "$(winpath "$dir/Vorlane.exe")" 30 || fail "$name: no window titled Vorlane"
wait_for 60 eval '! kill -0 "$pid" 2>/dev/null' || fail "$name: the program did not end after WM_CLOSE"
echo "win_settings_reload: passed"
