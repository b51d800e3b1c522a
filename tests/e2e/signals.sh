#!/usr/bin/env bash
# Close signals: a signal that comes before the program is ready is handled
# as a close once it is; a signal inherited as ignored stays ignored; and a
# close signal ends the program also while its display does not answer, with
# what it had queued written.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"

task_line=$(printf '\t\xe6\x89\xa7\xe8\xa1\x8c')  # a task line's start
runs() { count_in_log "$task_line"; }

# launch SIGNALS...: starts the program headless as start_program does, with
# SIGNALS blocked (sent now, they wait in the new process) or ignored
# (ignore:NAME), as a parent would hand them on.
launch() {
  mkdir -p "$E2E_DIR/elsewhere"
  "$E2E_PYTHON" - "$E2E_APP/vorlane" "$E2E_DIR" "$@" <<'PY' &
import os, signal, sys
program, folder, specs = sys.argv[1], sys.argv[2], sys.argv[3:]
blocked = [getattr(signal, s) for s in specs if not s.startswith("ignore:")]
ignored = [getattr(signal, s[7:]) for s in specs if s.startswith("ignore:")]
for s in ignored:
    signal.signal(s, signal.SIG_IGN)
signal.pthread_sigmask(signal.SIG_BLOCK, blocked)
os.chdir(folder + "/elsewhere")
out = os.open(folder + "/stdout.txt", os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
err = os.open(folder + "/stderr.txt", os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
os.dup2(out, 1)
os.dup2(err, 2)
os.execv(program, [program])
PY
  E2E_VORLANE=$!
  E2E_PIDS+=("$E2E_VORLANE")
}

echo "-- a close signal before the program is ready"
unset DISPLAY WAYLAND_DISPLAY
e2e_ini "$E2E_HELPER" 3600 'sleep 2000'
launch SIGTERM
execed() { [ "$(readlink "/proc/$E2E_VORLANE/exe")" = "$E2E_APP/vorlane" ]; }
wait_for 60 execed || e2e_fail "the program did not start"
kill -TERM "$E2E_VORLANE"  # waits, blocked, until the program takes it
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the early SIGTERM did not close the program"
status=$(program_exit_status)
[ "$status" = 0 ] || e2e_fail "early SIGTERM: exit status $status"

for name in SIGHUP SIGINT; do
  echo "-- $name inherited as ignored"
  rm -f "$E2E_APP"/*.txt
  e2e_ini true 0 ''
  launch "ignore:$name"
  wait_for 60 execed || e2e_fail "the program did not start"
  wait_for 60 log_count_at_least 1 "$task_line" || e2e_fail "the program did not start"
  kill "-${name#SIG}" "$E2E_VORLANE"
  before=$(runs)
  # Had it been taken, the program would end and the runs stop here.
  wait_for 60 log_count_at_least $((before + 20)) "$task_line" ||
    e2e_fail "$name, inherited as ignored, ended the program"
  running "$E2E_VORLANE" || e2e_fail "$name ended the program"
  kill -TERM "$E2E_VORLANE"
  wait_for 60 ended "$E2E_VORLANE" || e2e_fail "SIGTERM did not close the program"
  status=$(program_exit_status)
  [ "$status" = 0 ] || e2e_fail "exit status $status after SIGTERM"
done

echo "-- SIGTERM while the display does not answer"
rm -f "$E2E_APP"/*.txt
e2e_ini "$E2E_HELPER" 0 'flood 2400000 lines'
start_display
xvfb=${E2E_PIDS[-1]}
start_program
wait_for 60 has_window || e2e_fail "no window titled Vorlane"
wait_for 120 log_count_at_least 3 "$task_line" || e2e_fail "the runs did not start"
kill -STOP "$xvfb"
kill -TERM "$E2E_VORLANE"
ended_in_time=0
wait_for 60 ended "$E2E_VORLANE" && ended_in_time=1
kill -CONT "$xvfb"
[ "$ended_in_time" = 1 ] || e2e_fail "SIGTERM did not end the program while its display was stopped"
status=$(program_exit_status)
[ "$status" = 0 ] || e2e_fail "exit status $status after SIGTERM with the display stopped"
run_output "$E2E_DIR/got" || e2e_fail "the file ends inside a record"
echo "signals: passed"
