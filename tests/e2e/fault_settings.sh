#!/usr/bin/env bash
# Settings files that are none: empty, binary garbage, 10 MB large, a folder,
# unreadable. The program starts, runs with the defaults (the task line of an
# empty command, nothing else) or, for the large file, with what it says.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/fault_lib.bash"
fault_init "$@"
as_unprivileged  # root would read an unreadable file
settings="$F_APP/Vorlane.ini"

# run_with_defaults CASE: starts the program on the settings file as it is and
# expects the defaults: one task line "执行任务 " and no other record.
run_with_defaults() {
  rm -f "$F_APP"/*-*-*.txt
  start_program
  wait_for 30 at_least 1 task_lines || fault_fail "$1: no task line"
  alive
  local file
  file=$(ls "$F_APP"/*-*-*.txt)
  python3 - "$file" <<'PY' || fault_fail "$1: the program did not run with the defaults"
import sys
records = open(sys.argv[1], "rb").read().split(b"\r\n")[:-1]
texts = [r[20:] for r in records]
sys.exit(None if texts == ["执行任务 ".encode()] else f"records: {texts!r}")
PY
  stop_program
  rm -rf "$settings"
}

: >"$settings"
run_with_defaults empty

python3 - "$settings" <<'PY'
import random, sys
random.seed(7)
# Bytes of every kind but "[", so that no section can begin.
data = bytes(b for b in (random.randrange(256) for _ in range(65536)) if b != 0x5B)
open(sys.argv[1], "wb").write(data)
PY
run_with_defaults garbage

mkdir "$settings"
run_with_defaults folder

printf '[Set]\r\nCommand=/bin/no-such-program\r\n' >"$settings"
chmod 000 "$settings"
run_with_defaults unreadable

# 10 MB: the settings at the start are read, the rest is ignored.
{
  printf '[Set]\r\nCommand=%s\r\nInterval=3600\r\nParameters=hex %s\r\n' \
    "$F_HELPER" "$(hexof large-settings-read)"
  python3 -c 'import sys; sys.stdout.write(("junk=" + "j" * 95 + "\r\n") * 104858)'
} >"$settings"
[ "$(stat -c %s "$settings")" -gt 10000000 ] || fault_fail "the large settings file is too small"
[ -z "$F_USER" ] || chown "$F_USER:" "$settings"
start_program
wait_for 60 log_has large-settings-read || fault_fail "the large settings file was not read"
alive
stop_program
check_records
echo "fault_settings: passed"
