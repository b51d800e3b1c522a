#!/usr/bin/env bash
# The program without a display: every record reaches standard output as it
# reaches the day's file, in the same order (a 0 byte shows as U+2400 on
# standard output, all other bytes as they are); SIGTERM while the child runs
# ends the program at once and the child runs on; SIGINT, SIGTERM and SIGHUP
# during the pause end it.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"
unset DISPLAY WAYLAND_DISPLAY

# Standard output holds exactly the day's file, but for 0 bytes.
stdout_matches_file() {
  "$E2E_PYTHON" - "$E2E_DIR/stdout.txt" "$(day_file)" <<'PY'
import sys
shown = open(sys.argv[1], "rb").read()
logged = open(sys.argv[2], "rb").read()
sys.exit(0 if shown == logged.replace(b"\0", "\u2400".encode()) else 1)
PY
}

# -- Output of every kind, then a pause ended by each closing signal.
# Two runs: a second after the first; bytes: "a", 0, "b", an invalid 0xFF,
# a line break, "end".
for signal in TERM INT HUP; do
  rm -f "$E2E_APP"/*.txt
  e2e_ini "$E2E_HELPER" 1 'hex 6100620aff656e64'
  start_program -u DISPLAY -u WAYLAND_DISPLAY
  wait_for 30 log_count_at_least 2 'vorlane_helper hex' ||
    e2e_fail "the second run did not come"
  wait_for 30 log_count_at_least 4 $'\t' || e2e_fail "the second run's output is missing"
  wait_for 30 stdout_matches_file || e2e_fail "standard output differs from the day's file:
$(cat -A "$E2E_DIR/stdout.txt")"
  grep -qF $'a\xe2\x90\x80b\n\xffend' "$E2E_DIR/stdout.txt" ||
    e2e_fail "the 0 byte is not shown as U+2400 on standard output"

  # The Interval here is one second: the signal may come during the pause or
  # during the next run; either way the program ends at once.
  kill "-$signal" "$E2E_VORLANE"
  wait_for 60 ended "$E2E_VORLANE" || e2e_fail "SIG$signal did not end the program"
  [ "$(program_exit_status)" = 0 ] || e2e_fail "SIG$signal did not end the program normally"
done

# -- SIGTERM while the child runs: the program ends; the child finishes later.
rm -f "$E2E_APP"/*.txt
go="$E2E_DIR/go"
marker="$E2E_DIR/child-finished"
e2e_ini /bin/sh 3600 "-c 'echo \$\$ >\"\$2\"; echo child-started; while [ ! -e \"\$0\" ]; do sleep 0.05; done; echo done >\"\$1\"' '$go' '$marker' '$E2E_DIR/child.pid'"
start_program -u DISPLAY -u WAYLAND_DISPLAY
wait_for 30 log_has "child-started" || e2e_fail "the child's output is not in the day's file"
wait_for 30 test -s "$E2E_DIR/child.pid" || e2e_fail "the child wrote no pid"
child=$(cat "$E2E_DIR/child.pid")
E2E_PIDS+=("$child")
wait_for 30 grep -qF child-started "$E2E_DIR/stdout.txt" || e2e_fail "no record on standard output"
kill -TERM "$E2E_VORLANE"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "SIGTERM did not end the program while the child ran"
[ "$(program_exit_status)" = 0 ] || e2e_fail "the program did not end normally"
running "$child" || e2e_fail "the child did not outlive the program"
: >"$go"
wait_for 60 test -e "$marker" || e2e_fail "the child did not finish its work after the program ended"
stdout_matches_file || e2e_fail "standard output differs from the day's file"
echo "headless: passed"
