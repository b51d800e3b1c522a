#!/usr/bin/env bash
# Settings read again without a restart, with the real program headless: a
# change written during a run leaves that run as it began and is the next
# run's (Command, Interval, Parameters, Timeout), said in one record; a file
# that goes away keeps the settings in force, said once, until it is back;
# a drainer is told the settings in force, not those of the start.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"
unset DISPLAY WAYLAND_DISPLAY

# The words every end record starts with: 任务结束.
END_WORDS=$'\xe4\xbb\xbb\xe5\x8a\xa1\xe7\xbb\x93\xe6\x9d\x9f'

# ini COMMAND INTERVAL PARAMETERS TIMEOUT, with LogExit.
ini() {
  e2e_ini "$1" "$2" "$3"
  printf 'Timeout=%s\r\nLogExit=1\r\n' "$4" >>"$E2E_APP/Vorlane.ini"
}

# line_of TEXT: the number of the day file's first line that holds TEXT.
line_of() { grep -anF -- "$1" "$(day_file)" | head -n 1 | cut -d: -f1; }

# in_order TEXT...: each TEXT is first found after the one before it (an
# output's record is TAB and its text: the notice that names it is not it).
in_order() {
  local last=0 text at
  for text in "$@"; do
    at=$(line_of "$text")
    [ -n "$at" ] && [ "$at" -gt "$last" ] || return 1
    last=$at
  done
}

echo "-- a change written during a run is the next run's"
other="$E2E_DIR/other-helper"
cp "$E2E_HELPER" "$other"
ini "'$E2E_HELPER'" 1 "out first-begun sleep 3000 out first-ended" 0
start_program
wait_for 60 log_has first-begun || e2e_fail "the first run did not start"
ini "'$other'" 3600 "out second-begun sleep 600000" 1
wait_for 120 log_has "time limit of 1 s reached" || e2e_fail "the second run was not ended at its new limit"
changes="-- vorlane: Vorlane.ini read again: Command \"$E2E_HELPER\" -> \"$other\", Interval 1 -> 3600, Parameters \"out first-begun sleep 3000 out first-ended\" -> \"out second-begun sleep 600000\", Timeout 0 -> 1 --"
in_order $'\tfirst-ended' "$END_WORDS exit code 0" "$changes" $'\tsecond-begun' \
  "$END_WORDS time limit of 1 s reached" ||
  e2e_fail "the first run was touched, or the change was not recorded before the second"
[ "$(count_in_log $'\tfirst-begun')" = 1 ] || e2e_fail "the first run's settings ran again"
kill -TERM "$E2E_VORLANE"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on SIGTERM"

echo "-- a file gone keeps the settings in force, said once, until it is back"
rm -f "$E2E_APP"/*.txt
ini "'$E2E_HELPER'" 0 "out tick sleep 100" 0
start_program
wait_for 60 log_has tick || e2e_fail "no run"
rm "$E2E_APP/Vorlane.ini"
gone="-- vorlane: Vorlane.ini cannot be read; the settings in force are kept --"
wait_for 60 log_has "$gone" || e2e_fail "the missing file was not said"
after=$(count_in_log tick)
wait_for 60 eval '[ "$(count_in_log tick)" -ge $((after + 3)) ]' ||
  e2e_fail "the runs did not go on with the settings in force"
[ "$(count_in_log "$gone")" = 1 ] || e2e_fail "the missing file was said more than once"
ini "'$E2E_HELPER'" 0 "out tock sleep 100" 0
wait_for 60 log_has $'\ttock' || e2e_fail "the file written again was not read"
in_order "$gone" "Parameters \"out tick sleep 100\" -> \"out tock sleep 100\" --" $'\ttock' ||
  e2e_fail "the file written again was not said before its run"
kill -TERM "$E2E_VORLANE"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on SIGTERM"
wait_for 60 eval '[ -z "$(drainers_of_folder)" ]' || e2e_fail "a drainer was left"

echo "-- the drainer of a run is told the settings in force"
rm -f "$E2E_APP"/*.txt
e2e_ini "'$E2E_HELPER'" 0 "out short"  # no LogExit, no Timeout
start_program
wait_for 60 log_has $'\tshort' || e2e_fail "no run"
ini "'$E2E_HELPER'" 0 "out long sleep 600000" 2
wait_for 60 log_has $'\tlong' || e2e_fail "the changed settings were not run"
kill -TERM "$E2E_VORLANE"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on SIGTERM"
wait_for 60 log_has "$END_WORDS time limit of 2 s reached" ||
  e2e_fail "the drainer did not keep the Timeout and LogExit in force"
wait_for 60 eval '[ -z "$(drainers_of_folder)" ]' || e2e_fail "a drainer was left"
echo "settings_reload: passed"
