# What every test script shares (end-to-end, fault, Wine, archives, bench):
# waiting for an event, a program folder's day file and drainers, a failure
# report that explains itself, and ending all that the script started.
# Sourced, never run alone.
#
# tag_processes marks this script's process tree: everything started from
# then on carries VORLANE_TEST_SCRIPT in its environment, in whatever session
# or process group it puts itself, and end_tagged ends it all.

TL_PROCS="$(dirname "${BASH_SOURCE[0]}")/procs.py"

# wait_for SECONDS COMMAND...: runs COMMAND every TL_POLL seconds (50 ms
# unless a script that times events sets it finer) until it succeeds; fails
# when SECONDS have passed first.
TL_POLL=${TL_POLL:-0.05}
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep "$TL_POLL"
  done
}

# A private X server, to be given -displayfd FD: it names a free display
# number itself. -noreset: without it the server resets whenever its last
# client goes, and a client that connects during the reset (the program
# starting while a look for its window disconnects) is dropped at once, and
# the program cannot open its display.
TL_XVFB=(Xvfb -noreset -screen 0 1280x1024x24 -nolisten tcp)

running() { kill -0 "$1" 2>/dev/null; }
ended() { ! kill -0 "$1" 2>/dev/null; }

# day_file [DIR]: the first day's file ("yyyy-mm-dd.txt") of DIR, by default
# of the script's program folder TL_FOLDER; fails if there is none.
day_file() {
  local files=("${1:-$TL_FOLDER}"/[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9].txt)
  [ -f "${files[0]}" ] && echo "${files[0]}"
}

# has_records FILE SLICE EXPECTED_PY: the texts of the records of the day's
# file FILE, the task line first, taken by the Python slice SLICE ("1:-1":
# between the task line and the last record), are EXPECTED_PY, a Python list
# of byte strings; says on standard error which they are when not.
has_records() {
  python3 - "$1" "$2" "$3" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
if not data.endswith(b"\r\n"):
    sys.exit("the file ends inside a record")
records = re.split(rb"(?:^|\r\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t", data[:-2])[1:]
got = eval("records[" + sys.argv[2] + "]")
expected = eval(sys.argv[3])
if got != expected:
    sys.exit(f"records {[r[:40] for r in got]}\n  expected {[r[:40] for r in expected]}")
PY
}

# drainers_of PROGRAM: the drainers running PROGRAM (a program folder's
# executable), which its scheduler left for a command still running.
drainers_of() {
  local pid
  for pid in $(pgrep -f -- '--drain-handed-output' || true); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$1" ] && echo "$pid"
  done
  return 0
}

# end_pids PID...: ends each by its id, and reaps those that are this shell's.
end_pids() {
  local pid
  for pid in "$@"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
  return 0
}

tag_processes() {
  VORLANE_TEST_SCRIPT="$(basename "$0").$$.$(date +%s%N)"
  export VORLANE_TEST_SCRIPT
}

# tagged_processes: "pid TAB what TAB command line" of every process that
# carries this script's tag, this shell aside.
tagged_processes() {
  [ -n "${VORLANE_TEST_SCRIPT:-}" ] || return 0
  python3 "$TL_PROCS" tagged "VORLANE_TEST_SCRIPT=$VORLANE_TEST_SCRIPT" $$
}

# end_tagged: ends every process this script started, wherever it went,
# looking again until none is left (a process may start another while it is
# ended); says on standard error what it had to end after 30 s of trying.
end_tagged() {
  local deadline=$((SECONDS + 30)) found
  while found=$(tagged_processes) && [ -n "$found" ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "--- still running after 30 s of ending them:" >&2
      echo "$found" >&2
      return 0
    fi
    end_pids $(cut -f1 <<<"$found")
  done
  return 0
}

# report_program PID STDERR FOLDER: what a person needs when a test of the
# program PID fails: whether it still runs, else its exit status (when it is
# this shell's child), its standard error (the file STDERR), and which
# processes hold its program folder FOLDER.
report_program() {
  local pid=$1 errors=$2 folder=$3 status
  if [ -n "$pid" ]; then
    if running "$pid"; then
      echo "--- the program (pid $pid) still runs: $(python3 "$TL_PROCS" describe "$pid" | cut -f2)" >&2
    else
      status=0
      wait "$pid" 2>/dev/null || status=$?
      # 127: not this shell's child, or reaped before.
      echo "--- the program (pid $pid) has ended; exit status $status" >&2
    fi
  fi
  if [ -n "$errors" ]; then
    if [ -s "$errors" ]; then
      echo "--- its standard error ($errors, first 4000 bytes):" >&2
      head -c 4000 "$errors" >&2
      echo >&2
    else
      echo "--- its standard error is empty" >&2
    fi
  fi
  if [ -n "$folder" ]; then
    echo "--- processes that hold $folder (program, working folder, open files):" >&2
    python3 "$TL_PROCS" holders "$folder" >&2 || true
    echo "--- processes of this test still running:" >&2
    tagged_processes >&2 || true
  fi
  return 0
}
