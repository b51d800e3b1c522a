#!/usr/bin/env bash
# The program without a display: every record reaches standard output as it
# reaches the day's file, byte for byte and in the same order (0 bytes and
# invalid bytes included); SIGTERM while the child runs ends the program at
# once and the child runs on; SIGINT, SIGTERM and SIGHUP during the pause end
# it; a reader of standard output that stops reading does not keep SIGTERM
# from ending it.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"
unset DISPLAY WAYLAND_DISPLAY

# Standard output holds exactly the day's file.
stdout_matches_file() { cmp -s "$E2E_DIR/stdout.txt" "$(day_file)"; }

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
  "$E2E_PYTHON" -c 'import sys; sys.exit(b"a\0b\n\xffend" not in open(sys.argv[1], "rb").read())' \
    "$E2E_DIR/stdout.txt" || e2e_fail "the 0 byte or the invalid byte did not reach standard output"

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

# -- A reader of standard output that stops reading: the log writer waits for
# it, but the window's side does not, so SIGTERM still ends the program.
rm -f "$E2E_APP"/*.txt
e2e_ini "$E2E_HELPER" 0 'fill 100000 x'
stuck="$E2E_DIR/stuck-stdout"
mkfifo "$stuck"
exec 7<>"$stuck"  # held open and never read
mkdir -p "$E2E_DIR/elsewhere"
(cd "$E2E_DIR/elsewhere" && exec env -u DISPLAY -u WAYLAND_DISPLAY "$E2E_APP/vorlane" \
  >"$stuck" 2>"$E2E_DIR/stderr.txt") &
E2E_VORLANE=$!
E2E_PIDS+=("$E2E_VORLANE")
# A thread of the program blocked writing to the full pipe.
blocked_on_output() { grep -qxE '(anon_)?pipe_write' /proc/"$E2E_VORLANE"/task/*/wchan 2>/dev/null; }
wait_for 60 blocked_on_output || e2e_fail "the program never waited for its stuck reader"
kill -TERM "$E2E_VORLANE"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "SIGTERM did not end the program with a stuck reader"
[ "$(program_exit_status)" = 0 ] || e2e_fail "the program did not end normally with a stuck reader"
exec 7<&-
echo "headless: passed"
