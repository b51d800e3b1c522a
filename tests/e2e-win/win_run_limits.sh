#!/usr/bin/env bash
# How runs end for the Windows program under Wine, in temporary program
# folders, under ANSI code page 1252:
#   win_run_limits.sh Vorlane.exe vorlane_helper.exe close_window.exe WINE_RUNNER...
# A run that hangs, with a grandchild of its own, is ended whole at its time
# limit (its job), its end is recorded, and the next run follows; after the
# close the drainer keeps the limit, and its end record has the run's whole
# duration. With Wine's own crash debugger (a
# prefix of its own that keeps it), a crashing command whose debugger would
# wait for someone is ended at its limit, debugger and all, and the runs go
# on.
source "$(dirname "$0")/win_lib.bash"
win_init win_run_limits "$@"
# count DIR TEXT: how many records of DIR's day file hold TEXT.
count() {
  local file
  file=$(day_file "$1") || true
  [ -n "$file" ] || { echo 0; return 0; }
  grep -acF -- "$2" "$file" || true
}

# The words every end record starts with, 任务结束, in code page 1252: none of
# them is there, four replacement marks.
END_WORDS='???? '


# The processes of folder DIR whose command lines hold TEXT.
processes_of() { pgrep -af -- "$2" | grep -aF -- "$(winpath "$1")" | grep -v pgrep || true; }

start_program() {  # start_program DIR [ENV...]
  local dir=$1
  shift
  env LC_ALL=en_US.UTF-8 "$@" "${wine[@]}" "$dir/Vorlane.exe" >/dev/null 2>&1 &
  pid=$!
  pids+=("$pid")
}

close_program() {  # close_program NAME DIR [ENV...]
  local name=$1 dir=$2
  shift 2
  env "$@" "${wine[@]}" "$closer" Vorlane "$(winpath "$dir/Vorlane.exe")" 30 ||
    fail "$name: no window titled Vorlane of this program"
  wait_for 20 eval '! kill -0 "$pid" 2>/dev/null' || fail "$name: the program did not end after WM_CLOSE"
}

# A hung run and its grandchild, ended at the limit; then the close.
name=timeout
dir=$work/$name
new_folder "$name"
printf '[Set]\r\nCommand="%s"\r\nInterval=1\r\nParameters=out begun sleeper 600000 sleep 600000\r\nTimeout=1\r\nLogExit=1\r\n' \
  "$(winpath "$dir/vorlane_helper.exe")" >"$dir/Vorlane.ini"
start_program "$dir"
wait_for 120 eval '[ "$(count "$dir" "${END_WORDS}time limit of 1 s reached, ended (exit code 1)")" -ge 2 ]' ||
  fail "$name: the hung runs were not ended at their limit: $(cat -A "$(day_file "$dir")" | head -c 800)"
wait_for 60 eval '[ "$(count "$dir" begun)" -ge 3 ]' || fail "$name: no run followed the ended ones"
# Only the newest run's processes may still run: the helper and its sleeper.
[ "$(processes_of "$dir" 'sleep 600000' | wc -l)" -le 2 ] ||
  fail "$name: processes of ended runs are left: $(processes_of "$dir" 'sleep 600000')"
close_program "$name" "$dir"
# The drainer keeps the run's limit of 1 s, and ends the rest of the tree.
wait_for 60 eval '[ -z "$(processes_of "$dir" "sleep 600000")" ]' ||
  fail "$name: the last run's tree was left running: $(processes_of "$dir" 'sleep 600000')"
wait_for 60 eval '[ -z "$(processes_of "$dir" -- --drain-handed-output)" ]' || fail "$name: the drainer did not end"
echo "win_run_limits: $name: hung runs ended whole at their limit, also after the close"

# A close during a run: the drainer's end record has the run's whole
# duration. 3.05 s or more give 3.1 s; the time from the hand-over to the
# drainer's start, if it were lost, would leave less.
name=duration
dir=$work/$name
new_folder "$name"
printf '[Set]\r\nCommand="%s"\r\nInterval=3600\r\nParameters=out begun sleep 3050 exit 7\r\nLogExit=1\r\n' \
  "$(winpath "$dir/vorlane_helper.exe")" >"$dir/Vorlane.ini"
start_program "$dir"
wait_for 60 eval '[ "$(count "$dir" begun)" -ge 1 ]' || fail "$name: the run did not start"
close_program "$name" "$dir"
wait_for 60 eval '[ "$(count "$dir" "${END_WORDS}exit code 7")" -ge 1 ]' ||
  fail "$name: the drainer did not record the run's end: $(cat -A "$(day_file "$dir")" | head -c 800)"
tenths=$(grep -aF "${END_WORDS}exit code 7" "$(day_file "$dir")" | grep -ao '[0-9]*\.[0-9] s' | tr -d '. s')
[ "$tenths" -ge 31 ] ||
  fail "$name: the drainer's duration leaves out the time before the hand-over: $(grep -aF "$END_WORDS" "$(day_file "$dir")")"
wait_for 60 eval '[ -z "$(processes_of "$dir" -- --drain-handed-output)" ]' || fail "$name: the drainer did not end"
echo "win_run_limits: $name: the drainer's end record has the run's whole duration"

# A crash whose debugger waits for someone, in a prefix that keeps Wine's
# own debugger.
name=debugger
dir=$work/$name
new_folder "$name"
export_debugger=(VORLANE_WINE_DEBUGGER=keep "VORLANE_WINEPREFIX=${VORLANE_DEBUGGER_PREFIX:-$PWD/wineprefix-debugger}")
printf '[Set]\r\nCommand="%s"\r\nInterval=1\r\nParameters=out before-the-crash crash\r\nTimeout=3\r\nLogExit=1\r\n' \
  "$(winpath "$dir/vorlane_helper.exe")" >"$dir/Vorlane.ini"
start_program "$dir" "${export_debugger[@]}"
wait_for 300 eval '[ "$(count "$dir" "$END_WORDS")" -ge 2 ]' ||
  fail "$name: the runs of a crashing command stopped: $(cat -A "$(day_file "$dir")" 2>/dev/null | head -c 800)"
wait_for 60 eval '[ "$(count "$dir" before-the-crash)" -ge 3 ]' || fail "$name: no run followed"
close_program "$name" "$dir" "${export_debugger[@]}"
# The drainer ends the last run's tree at its limit; no debugger is left.
debuggers() {
  local p
  for p in $(pgrep -f winedbg || true); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=${export_debugger[1]#VORLANE_WINEPREFIX=}" &&
      echo "$p"
  done
  return 0
}
wait_for 60 eval '[ -z "$(debuggers)" ] && [ -z "$(processes_of "$dir" crash)" ]' ||
  fail "$name: a debugger or a crashed run was left: $(debuggers)"
grep -aF "$END_WORDS" "$(day_file "$dir")" | head -n 3 | cut -f2- | sed 's/^/win_run_limits: /'
echo "win_run_limits: $name: crashes whose debugger would wait are ended at the limit; the runs go on"
echo "win_run_limits: passed"
