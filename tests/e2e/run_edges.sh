#!/usr/bin/env bash
# The edges of a real set-up, with the real program headless, started from
# another working folder than its own: what a run leaves running is recorded
# and not killed; a relative command is found in the program's folder; in a
# locale that is not UTF-8 the command line reaches the child in the
# locale's bytes.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"
unset DISPLAY WAYLAND_DISPLAY

stop_program() {
  kill -TERM "$E2E_VORLANE"
  wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on SIGTERM"
}

echo "-- what a run leaves running is recorded, and lives on"
e2e_ini sh 3600 "-c '(sleep 1; echo late; echo alive > \"$E2E_DIR/fate\") & echo early'"
start_program
wait_for 60 log_has early || e2e_fail "the run's own output is missing"
wait_for 60 test -e "$E2E_DIR/fate" || e2e_fail "what the run left running was killed"
wait_for 60 log_has late || e2e_fail "what the run left running wrote is not in the file"
stop_program

echo "-- a relative command names a file in the program's folder"
rm -f "$E2E_APP"/*.txt
mkdir -p "$E2E_APP/tools"
printf '#!/bin/sh\necho "job ran in $(pwd)"\n' >"$E2E_APP/job.sh"
printf '#!/bin/sh\necho "tool ran"\n' >"$E2E_APP/tools/x"
chmod +x "$E2E_APP/job.sh" "$E2E_APP/tools/x"
printf '[Set]\r\nCommand=./job.sh\r\nInterval=1\r\nParameters=\r\n' >"$E2E_APP/Vorlane.ini"
start_program
# The working folder stays the one the program was started from.
wait_for 60 log_has "job ran in $E2E_DIR/elsewhere" || e2e_fail "./job.sh did not run from the program's folder"
stop_program
rm -f "$E2E_APP"/*.txt
printf '[Set]\r\nCommand=tools/x\r\nInterval=1\r\nParameters=\r\n' >"$E2E_APP/Vorlane.ini"
start_program
wait_for 60 log_has "tool ran" || e2e_fail "tools/x did not run from the program's folder"
stop_program

echo "-- the command line in the locale's bytes (GBK)"
rm -f "$E2E_APP"/*.txt
# 数据.txt and 中文 in GBK; the settings file in GBK too.
data_name=$'\xca\xfd\xbe\xdd.txt'
mkdir -p "$E2E_DIR/data"
printf 'read from the GBK name\n' >"$E2E_DIR/data/$data_name"
printf '[Set]\r\nCommand=cat\r\nInterval=3600\r\nParameters=%s\r\n' "$E2E_DIR/data/$data_name" \
  >"$E2E_APP/Vorlane.ini"
start_program LC_ALL=zh_CN.GBK
wait_for 60 log_has "read from the GBK name" ||
  e2e_fail "cat did not get the file's name in GBK: $(cat "$(day_file)" | iconv -f GBK -t UTF-8 2>&1)"
stop_program
rm -f "$E2E_APP"/*.txt
printf '[Set]\r\nCommand=%s\r\nInterval=3600\r\nParameters=argv \xd6\xd0\xce\xc4\r\n' "$E2E_HELPER" \
  >"$E2E_APP/Vorlane.ini"
start_program LC_ALL=zh_CN.GBK
wait_for 60 log_has "["$'\xd6\xd0\xce\xc4'"]" ||
  e2e_fail "the argument did not reach the child in GBK: $(od -c "$(day_file)" | head)"
stop_program
# A character GBK cannot spell (the settings file in UTF-8 with its byte
# order mark): the command cannot start, and the end record says why.
rm -f "$E2E_APP"/*.txt
printf '\xef\xbb\xbf[Set]\r\nCommand=%s\r\nInterval=3600\r\nParameters=argv \xf0\x9f\x98\x80\r\nLogExit=1\r\n' \
  "$E2E_HELPER" >"$E2E_APP/Vorlane.ini"
start_program LC_ALL=zh_CN.GBK
wait_for 60 log_has "could not start: " || e2e_fail "a line GBK cannot spell was not refused with its reason"
grep -qF "[" "$(day_file)" && e2e_fail "the child ran with a line GBK cannot spell"
stop_program
echo "run_edges: passed"
