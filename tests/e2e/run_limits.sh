#!/usr/bin/env bash
# How runs end, with the real program headless: a run that hangs, with a
# grandchild of its own, is ended whole at its time limit, its end is
# recorded, and the next run follows; a close during a timed run hands it to
# a drainer, which ends the tree at the same limit (within the grace too,
# without beginning it again), records the end with the run's whole
# duration, and goes; what is left of the group after the command died at
# SIGTERM is killed when the grace ends, with or without a close.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"
unset DISPLAY WAYLAND_DISPLAY

# The words every end record starts with: 任务结束.
END_WORDS=$'\xe4\xbb\xbb\xe5\x8a\xa1\xe7\xbb\x93\xe6\x9d\x9f'

# e2e_ini plus the run settings: COMMAND INTERVAL PARAMETERS TIMEOUT.
ini_with_limit() {
  e2e_ini "$1" "$2" "$3"
  printf 'Timeout=%s\r\nLogExit=1\r\n' "$4" >>"$E2E_APP/Vorlane.ini"
}

# The sleepers the helper's runs started (their ids, from the log).
sleepers() { grep -ao 'sleeper=[0-9]*' "$(day_file)" | cut -d= -f2; }

# alive PID: the process runs (a zombie has ended).
alive() { [ -e "/proc/$1/stat" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]; }

has_sleeper() { [ -n "$(sleepers)" ]; }
no_drainer() { [ -z "$(drainers_of_folder)" ]; }

no_sleeper_alive() {
  local pid
  for pid in $(sleepers); do alive "$pid" && return 1; done
  return 0
}

echo "-- a hung run is ended whole at its limit, and the next run follows"
ini_with_limit "'$E2E_HELPER'" 1 "out begun sleeper 600000 sleep 600000" 1
start_program
wait_for 120 log_count_at_least 2 "$END_WORDS time limit of 1 s reached" ||
  e2e_fail "the hung runs were not ended at their limit"
wait_for 60 log_count_at_least 3 begun || e2e_fail "no run followed the ended ones"
[ "$(sleepers | wc -l)" -ge 2 ] || e2e_fail "the runs' grandchildren are not in the log"
# Every run that has been ended left nothing running: at most the newest
# run's grandchild still runs, until its own limit.
kill -TERM "$E2E_VORLANE"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on SIGTERM"
wait_for 60 no_sleeper_alive || e2e_fail "a grandchild of a timed run was left running"
wait_for 60 no_drainer || e2e_fail "a drainer was left"

echo "-- a close during a timed run: the drainer keeps the limit"
rm -f "$E2E_APP"/*.txt
ini_with_limit "'$E2E_HELPER'" 3600 "out begun sleeper 600000 sleep 600000" 4
start_program
wait_for 60 log_has begun || e2e_fail "the run did not start"
wait_for 60 has_sleeper || e2e_fail "the grandchild did not start"
kill -TERM "$E2E_VORLANE"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on SIGTERM"
alive "$(sleepers)" || e2e_fail "the close ended the run's tree"
[ -n "$(drainers_of_folder)" ] || e2e_fail "no drainer took the run over"
wait_for 60 log_has "$END_WORDS time limit of 4 s reached" ||
  e2e_fail "the drainer did not end the run at its limit"
wait_for 60 no_sleeper_alive || e2e_fail "the drainer left the grandchild running"
wait_for 60 no_drainer || e2e_fail "the drainer did not end"
[ "$(count_in_log "$END_WORDS")" = 1 ] || e2e_fail "the run's end was recorded more than once"

echo "-- a close during a run that ends by itself: the drainer records its end"
rm -f "$E2E_APP"/*.txt "$E2E_DIR/go"
ini_with_limit "'$E2E_HELPER'" 3600 "out begun wait-file '$E2E_DIR/go' out finished exit 5" 0
start_program
wait_for 60 log_has begun || e2e_fail "the run did not start"
kill -TERM "$E2E_VORLANE"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on SIGTERM"
touch "$E2E_DIR/go"
wait_for 60 log_has "$END_WORDS exit code not known" ||
  e2e_fail "the drainer did not record the run's end"
wait_for 60 no_drainer || e2e_fail "the drainer did not end"
# The end record follows the run's output.
tail -n 1 "$(day_file)" | grep -qF "$END_WORDS" || e2e_fail "the end record is not the last record"
log_has finished || e2e_fail "the run's last output is missing"
# The duration of the last end record that has WORDS, in tenths of a second.
end_tenths() {
  grep -a "$END_WORDS $1" "$(day_file)" | tail -n 1 | grep -ao '[0-9]*\.[0-9] s' | tail -n 1 |
    tr -d '. s'
}

echo "-- a close during a run: the drainer's end record has the run's whole duration"
rm -f "$E2E_APP"/*.txt
# 3.05 s or more give 3.1 s; the time from the hand-over to the drainer's
# start, if it were lost, would leave less.
ini_with_limit "'$E2E_HELPER'" 3600 "out begun sleep 3050" 0
start_program
wait_for 60 log_has begun || e2e_fail "the run did not start"
kill -TERM "$E2E_VORLANE"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on SIGTERM"
wait_for 60 log_has "$END_WORDS exit code not known" ||
  e2e_fail "the drainer did not record the run's end"
[ "$(end_tenths 'exit code not known')" -ge 31 ] ||
  e2e_fail "the drainer's duration leaves out the time before the hand-over: $(tail -n 1 "$(day_file)")"
wait_for 60 no_drainer || e2e_fail "the drainer did not end"

echo "-- a close during the grace: the drainer keeps the grace and does not begin it again"
rm -f "$E2E_APP"/*.txt
ini_with_limit "'$E2E_HELPER'" 3600 "out begun ignore 15 sleeper 600000 sleep 600000" 1
start_program
wait_for 60 log_has begun || e2e_fail "the run did not start"
# Well within the grace (SIGTERM at 1 s, SIGKILL due at 4 s): a grace begun
# again by the drainer would end the run 3 s after this close, past 5 s.
sleep 2
kill -TERM "$E2E_VORLANE"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on SIGTERM"
wait_for 60 log_has "$END_WORDS time limit of 1 s reached" ||
  e2e_fail "the drainer did not record the run's end"
tenths=$(end_tenths 'time limit of 1 s reached')
[ "$tenths" -ge 40 ] && [ "$tenths" -lt 50 ] ||
  e2e_fail "the run was not killed when its grace ended: $(tail -n 1 "$(day_file)")"
wait_for 60 no_sleeper_alive || e2e_fail "the drainer left the grandchild running"
wait_for 60 no_drainer || e2e_fail "the drainer did not end"

echo "-- the command dies at SIGTERM, a member of its group ignores it: killed after the grace"
for close_too in no yes; do
  rm -f "$E2E_APP"/*.txt
  ini_with_limit "'$E2E_HELPER'" 3600 "out begun ignore 15 sleeper 600000 default 15 sleep 600000" 1
  start_program
  wait_for 60 log_has "$END_WORDS time limit of 1 s reached, ended (signal SIGTERM)" ||
    e2e_fail "the run did not end at its limit"
  alive "$(sleepers)" || e2e_fail "the grandchild was killed before the grace ended"
  if [ $close_too = yes ]; then
    # The program closes within the grace: the drainer ends the grandchild.
    kill -TERM "$E2E_VORLANE"
    wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on SIGTERM"
  fi
  wait_for 60 no_sleeper_alive || e2e_fail "the grandchild outlived the grace (close: $close_too)"
  if [ $close_too = no ]; then
    kill -TERM "$E2E_VORLANE"
    wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on SIGTERM"
  fi
  wait_for 60 no_drainer || e2e_fail "a drainer was left"
done
echo "-- Interval=0, Timeout=1, and each run leaves such a member: their number stays bounded"
rm -f "$E2E_APP"/*.txt
ini_with_limit "'$E2E_HELPER'" 0 "out begun ignore 15 sleeper 600000 default 15 sleep 600000" 1
start_program
wait_for 120 log_count_at_least 10 "$END_WORDS time limit of 1 s reached" ||
  e2e_fail "the runs did not go on"
# A member lives for the 3 s of its grace after its run, and a run takes
# 1 s: about 4 at a time, never one more for each run.
living=0
for pid in $(sleepers); do alive "$pid" && living=$((living + 1)); done
[ "$living" -le 5 ] || e2e_fail "$living members of ended runs are alive after 10 runs"
kill -TERM "$E2E_VORLANE"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on SIGTERM"
wait_for 60 no_sleeper_alive || e2e_fail "a member outlived its grace after the close"
wait_for 60 no_drainer || e2e_fail "a drainer was left"
echo "run_limits: passed"
