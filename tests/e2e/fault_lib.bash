# Shared parts of the fault scripts (fault_*.sh): the real program, headless,
# in a temporary program folder of its own, with the helper child beside it.
# Sourced, never run alone.
#
# fault_init "$@" first (the program and the helper child). On exit every
# process started here is ended by its id, a file system mounted here is
# unmounted, and the temporary folder is removed.

set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/test_lib.bash"
# The day's file is looked for in the program folder of the moment.
declare -n TL_FOLDER=F_APP

F_PROGRAM=$(readlink -f "$1")
F_HELPER_SOURCE=$(readlink -f "$2")
F_PIDS=()    # processes to end on exit, by id
F_MOUNTS=()  # mount points to unmount on exit
F_USER=""    # set by as_unprivileged: the program then runs as this user
F_ENV=()     # set by fake_clock: the environment the program starts with

# The drainers this folder's program left for a child still running.
drainers_of_app() { drainers_of "${F_APP:-}/vorlane"; }
has_drainer() { [ -n "$(drainers_of_app)" ]; }
no_drainer() { [ -z "$(drainers_of_app)" ]; }

# in_day DAY TEXT: the day's file "DAY.txt" holds TEXT.
in_day() { grep -aqF -- "$2" "$F_APP/$1.txt" 2>/dev/null; }

fault_cleanup() {
  local mount
  F_PIDS+=($(drainers_of_app))
  end_pids "${F_PIDS[@]}"
  for mount in "${F_MOUNTS[@]}"; do umount -l "$mount" 2>/dev/null || true; done
  # Whatever else of this script still runs: a run's children in sessions of
  # their own.
  end_tagged
  if [ -n "${F_DIR:-}" ]; then
    chmod -R u+rwX "$F_DIR" 2>/dev/null || true
    rm -rf "$F_DIR"
  fi
  return 0
}

fault_fail() {
  echo "FAIL: $*" >&2
  report_program "${F_VORLANE:-}" "" "${F_APP:-}"
  if [ -n "${F_APP:-}" ]; then
    ls -la "$F_APP" >&2 || true
    local f
    for f in "$F_APP"/*.txt; do
      [ -f "$f" ] && { echo "--- $f (first and last lines):" >&2; head -c 2000 "$f" | cat -A >&2
        echo "..." >&2; tail -c 1000 "$f" | cat -A >&2; }
    done
    [ -s "$F_DIR/stderr.txt" ] && { echo "--- stderr:" >&2; head -c 2000 "$F_DIR/stderr.txt" >&2; }
  fi
  exit 1
}

fault_init() {
  export LC_ALL=C.UTF-8
  unset DISPLAY WAYLAND_DISPLAY
  tag_processes
  F_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-fault.XXXXXX")
  trap fault_cleanup EXIT
  chmod 755 "$F_DIR"
  F_APP="$F_DIR/app"
  mkdir -p "$F_APP"
  cp "$F_PROGRAM" "$F_APP/vorlane"
  # The helper beside the folder, where any user may run it.
  F_HELPER="$F_DIR/vorlane_helper"
  cp "$F_HELPER_SOURCE" "$F_HELPER"
  chmod 755 "$F_HELPER"
}

# as_unprivileged: from now on the program runs as a user who is not root
# (root may write where the folder's mode says no): the user vorlane-test,
# created when missing. Without root, the current user already is one.
as_unprivileged() {
  [ "$(id -u)" = 0 ] || return 0
  id vorlane-test >/dev/null 2>&1 ||
    useradd --system --no-create-home --shell /usr/sbin/nologin vorlane-test
  F_USER=vorlane-test
  chown -R "$F_USER:" "$F_APP"
}

# fake_clock "yyyy-mm-dd hh:mm:ss": the program started from now on, and
# what it starts (its commands, its drainer), reads a clock of the C library
# (libfaketime, in UTC) that shows that time now and runs on from there.
# Called again, it sets the clock of those already running too: each reading
# looks at the clock's file anew.
fake_clock() {
  local library=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
  [ -f "$library" ] || fault_fail "libfaketime is not installed"
  local file="$F_DIR/fake-clock"
  printf '%+d\n' $(($(date -u -d "$1" +%s) - $(date +%s))) >"$file.new"
  chmod 644 "$file.new"
  mv -f "$file.new" "$file"  # whole, never half-written, for a reader
  # A build with AddressSanitizer needs its runtime loaded first.
  local preload
  preload=$(ldd "$F_PROGRAM" | awk '/libasan/ { print $3 ":" }')$library
  F_ENV=(TZ=UTC LD_PRELOAD="$preload" FAKETIME_TIMESTAMP_FILE="$file" FAKETIME_NO_CACHE=1
    FAKETIME_DONT_FAKE_MONOTONIC=1)
}

# ini COMMAND INTERVAL PARAMETERS: the program folder's settings.
ini() {
  printf '[Set]\r\nCommand=%s\r\nInterval=%s\r\nParameters=%s\r\n' "$1" "$2" "$3" \
    >"$F_APP/Vorlane.ini"
  [ -z "$F_USER" ] || chown "$F_USER:" "$F_APP/Vorlane.ini"
}

# start_program: starts the program headless, from another folder than its
# own, standard output and error into files (standard output into
# $F_STDOUT when that is set); F_VORLANE is its id.
start_program() {
  mkdir -p "$F_DIR/elsewhere"
  local as=()
  if [ -n "$F_USER" ]; then
    as=(setpriv --reuid="$F_USER" --regid="$F_USER" --clear-groups --)
  fi
  (cd "$F_DIR/elsewhere" && exec env "${F_ENV[@]}" "${as[@]}" "$F_APP/vorlane" \
    >"${F_STDOUT:-$F_DIR/stdout.txt}" 2>"$F_DIR/stderr.txt" </dev/null) &
  F_VORLANE=$!
  F_PIDS+=("$F_VORLANE")
}

# stop_program: SIGTERM, as closing the window; the program must end with 0.
stop_program() {
  kill -TERM "$F_VORLANE"
  local status=0
  wait_for 60 ended "$F_VORLANE" || fault_fail "the program did not end on SIGTERM"
  wait "$F_VORLANE" || status=$?
  [ "$status" = 0 ] || fault_fail "the program ended with status $status"
}

alive() { running "$F_VORLANE" || fault_fail "the program is gone"; }

# log_text: every day's file of the program folder, oldest first (a test may
# cross midnight).
log_text() { cat "$F_APP"/[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9].txt 2>/dev/null || true; }

# log_count TEXT: how many lines of the day's files hold TEXT.
log_count() { log_text | grep -acF -- "$1" || true; }
log_has() { [ "$(log_count "$1")" -gt 0 ]; }

# at_least N COMMAND...: COMMAND prints a number of at least N.
at_least() {
  local n=$1
  shift
  [ "$("$@")" -ge "$n" ]
}

# lines_in FILE: how many lines FILE has (0 when missing).
lines_in() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }

# The program's resident memory and its peak, in kB, and its open descriptors.
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
peak_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
fd_count() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 | wc -l; }

# check_records: every record in the day's files is whole: it starts with a
# stamp "yyyy-mm-dd hh:MM:ss" and a TAB and ends with CR LF.
check_records() {
  python3 - "$F_APP" <<'PY' || fault_fail "a record in the day's file is not whole"
import glob, re, sys
stamp = re.compile(rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t")
for name in sorted(glob.glob(sys.argv[1] + "/[0-9]*-[0-9]*-[0-9]*.txt")):
    data = open(name, "rb").read()
    if data and not data.endswith(b"\r\n"):
        sys.exit(f"{name}: ends inside a record: {data[-80:]!r}")
    for n, record in enumerate(data.split(b"\r\n")[:-1]):
        if not stamp.match(record):
            sys.exit(f"{name}: record {n} has no stamp: {record[:80]!r}")
PY
}

# output_text: the texts of the records that are not task lines, back to
# back, as the child wrote them (records of a child's output split it only at
# chunk borders).
output_text() {
  python3 - "$F_APP" <<'PY'
import glob, sys
task = "执行任务".encode()
out = sys.stdout.buffer
for name in sorted(glob.glob(sys.argv[1] + "/[0-9]*-[0-9]*-[0-9]*.txt")):
    for record in open(name, "rb").read().split(b"\r\n")[:-1]:
        if not record[20:].startswith(task):
            out.write(record[20:])
PY
}

# task_lines: how many task lines the day's files hold.
task_lines() { log_count "执行任务"; }

# fresh_run COMMAND INTERVAL PARAMETERS: ends the running program, if any,
# empties the program folder of day's files, and starts the program anew with
# these settings.
fresh_run() {
  if [ -n "${F_VORLANE:-}" ] && running "$F_VORLANE"; then stop_program; fi
  rm -f "$F_APP"/*-*-*.txt
  ini "$1" "$2" "$3"
  start_program
}

# cpu_ticks PID: user and system time of PID so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# hexof TEXT: TEXT spelt for the helper's hex step, so that a marker the
# child writes does not also stand in the task line.
hexof() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

# sanitized: the program is built with a sanitizer, whose shadow memory and
# quarantine make its resident set no measure of the program's own memory.
sanitized() { grep -aqE '__(tsan|asan)_init' "$F_PROGRAM"; }

# fewest_fds PID: the fewest descriptors PID has over about a second (20 looks
# 50 ms apart), so that one taken while a run holds its pipe open, or a batch
# its file, is no growth.
fewest_fds() {
  local least=-1 n i
  for i in $(seq 20); do
    n=$(fd_count "$1")
    if [ "$least" -lt 0 ] || [ "$n" -lt "$least" ]; then least=$n; fi
    sleep 0.05
  done
  echo "$least"
}
