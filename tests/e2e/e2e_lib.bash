# Shared parts of the end-to-end scripts: a temporary program folder with its
# own Vorlane.ini, the program started from there, a private X display, and
# waiting for events with generous time-outs. Sourced, never run alone.
#
# A script calls e2e_init "$@" first (its arguments: the program and the
# helper child); everything it starts through these functions is ended, and
# the temporary folder removed, when the script exits.

set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/test_lib.bash"
# The day's file is looked for in the program folder of the moment.
declare -n TL_FOLDER=E2E_APP

E2E_PROGRAM=$(readlink -f "$1")
E2E_HELPER=$(readlink -f "$2")
E2E_PYTHON=/usr/bin/python3  # the system's, which has the X library module
E2E_PIDS=()                  # processes to end on exit, by id

# The drainers started from this script's program folder.
drainers_of_folder() { drainers_of "$E2E_APP/vorlane"; }

# Ends what was started by id first, then whatever else of this script still
# runs (a run's children in sessions of their own, the drainers).
e2e_cleanup() {
  [ -n "${E2E_APP:-}" ] && E2E_PIDS+=($(drainers_of_folder))
  end_pids "${E2E_PIDS[@]}"
  end_tagged
  [ -n "${E2E_DIR:-}" ] && rm -rf "$E2E_DIR"
  return 0
}

e2e_fail() {
  echo "FAIL: $*" >&2
  report_program "${E2E_VORLANE:-}" "${E2E_DIR:+$E2E_DIR/stderr.txt}" "${E2E_APP:-}"
  if [ -n "${E2E_VORLANE:-}" ] && running "$E2E_VORLANE"; then
    echo "--- the program still runs; its threads (state, kernel wait):" >&2
    local task
    for task in /proc/"$E2E_VORLANE"/task/*; do
      echo "$(awk '{print $2, $3}' "$task/stat" 2>/dev/null) $(cat "$task/wchan" 2>/dev/null)" >&2
    done
    if [ -n "${DISPLAY:-}" ]; then
      echo "windows titled Vorlane: $(window_id)" >&2
      echo "--- top-level windows of $DISPLAY:" >&2
      timeout 10 xwininfo -root -children 2>&1 | tail -n +5 | head -n 20 >&2 || true
    fi
  fi
  if [ -n "${E2E_APP:-}" ]; then
    echo "--- program folder:" >&2
    ls -la "$E2E_APP" >&2 || true
    for f in "$E2E_APP"/*.txt; do
      [ -f "$f" ] && { echo "--- $f (first 40 lines):" >&2; head -n 40 "$f" | cat -A >&2; }
    done
  fi
  exit 1
}

e2e_init() {
  export LC_ALL=C.UTF-8
  tag_processes
  E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-e2e.XXXXXX")
  trap e2e_cleanup EXIT
  # The program folder: the executable alone, as it is shipped.
  E2E_APP="$E2E_DIR/app"
  mkdir -p "$E2E_APP"
  cp "$E2E_PROGRAM" "$E2E_APP/vorlane"
}

# e2e_ini COMMAND INTERVAL PARAMETERS: writes the program folder's settings.
e2e_ini() {
  printf '[Set]\r\nCommand=%s\r\nInterval=%s\r\nParameters=%s\r\n' "$1" "$2" "$3" \
    >"$E2E_APP/Vorlane.ini"
}

# now_ms: the wall clock in milliseconds.
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# ended_by PID MS: waits, looking every 50 ms, until PID has ended or the
# wall clock (now_ms) has reached MS; fails in the latter case.
ended_by() {
  until ! kill -0 "$1" 2>/dev/null; do
    [ "$(now_ms)" -lt "$2" ] || return 1
    sleep 0.05
  done
}

# log_has TEXT: the day's file holds TEXT (a fixed string).
log_has() {
  local file
  file=$(day_file) || return 1
  grep -qF -- "$1" "$file"
}

# count_in_log TEXT: how many records of the day's file hold TEXT.
count_in_log() {
  local file
  file=$(day_file) || { echo 0; return 0; }
  grep -cF -- "$1" "$file" || true
}

# log_count_at_least N TEXT: at least N records of the day's file hold TEXT.
log_count_at_least() { [ "$(count_in_log "$2")" -ge "$1" ]; }

# start_display: a private Xvfb; DISPLAY names it from then on.
start_display() {
  local fifo="$E2E_DIR/displayfd"
  mkfifo "$fifo"
  "${TL_XVFB[@]}" -displayfd 3 3>"$fifo" >/dev/null 2>&1 &
  E2E_PIDS+=($!)
  local number
  read -r -t 30 number <"$fifo" || e2e_fail "Xvfb did not start"
  export DISPLAY=":$number"
  unset WAYLAND_DISPLAY
}

# start_program [ENV...]: starts the program from another folder than its own,
# with standard output and error into files; E2E_VORLANE is its id.
start_program() {
  mkdir -p "$E2E_DIR/elsewhere"
  (cd "$E2E_DIR/elsewhere" && exec env "$@" "$E2E_APP/vorlane" \
    >"$E2E_DIR/stdout.txt" 2>"$E2E_DIR/stderr.txt") &
  E2E_VORLANE=$!
  E2E_PIDS+=("$E2E_VORLANE")
}

# ends_its_own_way WHEN: the program must end within 30 seconds (after WHEN,
# for the failure's words), with status 0, every record of its day's file
# whole; what it recorded goes to $E2E_DIR/got.
ends_its_own_way() {
  wait_for 30 ended "$E2E_VORLANE" || e2e_fail "the program did not end $1"
  local status
  status=$(program_exit_status)
  [ "$status" = 0 ] || e2e_fail "exit status $status: $(head -c 500 "$E2E_DIR/stderr.txt")"
  run_output "$E2E_DIR/got" || e2e_fail "the file ends inside a record"
}

# program_exit_status: waits for the program, which must have ended, and
# prints its exit status.
program_exit_status() {
  local status=0
  wait "$E2E_VORLANE" || status=$?
  echo "$status"
}

# window_id: the program's window, found by its title.
window_id() { xdotool search --onlyvisible --name '^Vorlane$' 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window_id)" ]; }

# wm_close WINDOW: asks WINDOW to close as a window manager does, with the
# WM_PROTOCOLS client message WM_DELETE_WINDOW.
wm_close() {
  "$E2E_PYTHON" - "$1" <<'EOF'
import sys
from Xlib import X, display, protocol
d = display.Display()
window = d.create_resource_object("window", int(sys.argv[1]))
message = protocol.event.ClientMessage(
    window=window, client_type=d.intern_atom("WM_PROTOCOLS"),
    data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
window.send_event(message, event_mask=X.NoEventMask)
d.sync()  # a round trip: the server has taken the request before we go
d.close()
EOF
}

# view_text WINDOW: the text the window's view shows, through select-all and
# copy to the clipboard.
view_text() {
  xdotool windowfocus --sync "$1" key --clearmodifiers ctrl+a ctrl+c >/dev/null 2>&1 || return 1
  timeout 5 xclip -o -selection clipboard 2>/dev/null
}

# screenshot FILE: the whole screen as a PNG.
screenshot() { import -window root "$1"; }

# run_output FILE: the texts of the day's file after its first task line,
# joined: what one run of the child wrote, as the records carry it.
run_output() {
  "$E2E_PYTHON" - "$(day_file)" >"$1" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
# A record: stamp, TAB, text, CR LF; texts never hold a stamp of their own.
parts = re.split(rb"(?:^|\r\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t", data)
texts = parts[2:]  # parts[0] is empty, parts[1] the task line
if texts:
    assert texts[-1].endswith(b"\r\n"), "the file ends inside a record"
    texts[-1] = texts[-1][:-2]
sys.stdout.buffer.write(b"".join(texts))
PY
}

# view_has WINDOW TEXT: the window's view shows TEXT.
view_has() { view_text "$1" | grep -qF -- "$2"; }
