#!/usr/bin/env bash
# One scheduler per program folder. A second start in a folder whose program
# runs never runs the job: headless it says so in one line on standard
# error and ends with status 1; with a window it brings the running
# program's window to the front (raised above a window that covers it, with
# the keyboard focus) and ends with status 0. Where no window answers (the
# first runs headless, or hangs), a second start with a display shows a
# message window that says so, with the first's process id, and ends with
# status 1 once it is closed. Once the first has ended, a start runs again,
# also while the first's drainer still records the command it left running.
# A folder that may be written but not read (mode 0300) admits one
# scheduler all the same.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"

task_line='vorlane_helper out'
runs() { count_in_log "$task_line"; }

# second_ends PID WHEN: the second start PID must end within 30 seconds
# (after WHEN, for the failure's words); its status goes to $second_status.
second_ends() {
  wait_for 30 ended "$1" || e2e_fail "the second start did not end $2"
  second_status=0
  wait "$1" || second_status=$?
}

# second_start ENV...: starts the program again in the same folder and waits
# for it to end; its status goes to $second_status, its standard error to
# $E2E_DIR/second.err.
second_start() {
  local pid
  (cd "$E2E_DIR" && exec env "$@" "$E2E_APP/vorlane" >/dev/null 2>"$E2E_DIR/second.err") &
  pid=$!
  E2E_PIDS+=("$pid")
  second_ends "$pid" "by itself"
}

# message_window PID: the message window of the start PID (a dialog titled
# Vorlane of that process); fails while it shows none.
message_window() {
  local window
  for window in $(xdotool search --onlyvisible --name '^Vorlane$' 2>/dev/null); do
    [ "$(xdotool getwindowpid "$window" 2>/dev/null)" = "$1" ] || continue
    xprop -id "$window" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG || continue
    echo "$window"
    return 0
  done
  return 1
}

# second_start_told HOW: a second start on the display $x_display that
# must tell, in a message window, that Vorlane runs here without a window,
# with the process id of $E2E_VORLANE; reads the message (its text is
# selectable: from the button back to it, select all, copy), then ends it
# as HOW says (button: the window's button, as a user would; TERM: that
# signal) and expects status 1 and the line on standard error.
second_start_told() {
  local pid window said
  local -x DISPLAY=$x_display
  (cd "$E2E_DIR" && exec "$E2E_APP/vorlane" >/dev/null 2>"$E2E_DIR/second.err") &
  pid=$!
  E2E_PIDS+=("$pid")
  wait_for 30 message_window "$pid" >/dev/null ||
    e2e_fail "no message window of the second start: $(cat "$E2E_DIR/second.err")"
  window=$(message_window "$pid")
  xdotool windowfocus --sync "$window" key --clearmodifiers shift+Tab ctrl+a ctrl+c >/dev/null 2>&1
  said=$(timeout 10 xclip -o -selection clipboard 2>/dev/null || true)
  [ "$said" = "Vorlane already runs in this folder, without a window (process id $E2E_VORLANE)." ] ||
    e2e_fail "the message window said: $said"
  running "$pid" || e2e_fail "the second start ended while its message showed"
  # Its line is there already, for a log or a terminal, while the message waits.
  [ "$(cat "$E2E_DIR/second.err")" = "vorlane: cannot start: Vorlane already runs in this folder" ] ||
    e2e_fail "while its message showed, the second start had said: $(cat "$E2E_DIR/second.err")"
  if [ "$1" = button ]; then
    xdotool windowfocus --sync "$window" key --clearmodifiers Tab Return >/dev/null 2>&1
  else
    kill -TERM "$pid"
  fi
  second_ends "$pid" "once its message was closed ($1)"
  [ "$second_status" = 1 ] || e2e_fail "the told second start ended with status $second_status ($1)"
  [ "$(wc -l <"$E2E_DIR/second.err")" = 1 ] ||
    e2e_fail "the told second start said more: $(cat "$E2E_DIR/second.err")"
}

# -- Headless. One run an hour: a second start that ran the job would log a
# second task line at once.
unset DISPLAY WAYLAND_DISPLAY
e2e_ini "$E2E_HELPER" 3600 'out first sleep 60000'
start_program
wait_for 30 log_count_at_least 1 "$task_line" || e2e_fail "the first run did not start"
second_start
[ "$second_status" = 1 ] || e2e_fail "the second start ended with status $second_status"
[ "$(cat "$E2E_DIR/second.err")" = "vorlane: cannot start: Vorlane already runs in this folder" ] ||
  e2e_fail "the second start said: $(cat "$E2E_DIR/second.err")"
[ "$(runs)" = 1 ] || e2e_fail "$(runs) runs: the second start ran the job"
running "$E2E_VORLANE" || e2e_fail "the first program ended"

# A second start with a display beside the headless first: it is told.
start_display
x_display=$DISPLAY
unset DISPLAY
second_start_told button
[ "$(runs)" = 1 ] || e2e_fail "$(runs) runs: the told second start ran the job"
running "$E2E_VORLANE" || e2e_fail "the first program ended"

# The first ends while its run goes on: its drainer holds no claim, and the
# next start runs the job.
kill -TERM "$E2E_VORLANE"
wait_for 30 ended "$E2E_VORLANE" || e2e_fail "SIGTERM did not end the first program"
[ -n "$(drainers_of_folder)" ] || e2e_fail "no drainer took over the running command"
start_program
wait_for 30 log_count_at_least 2 "$task_line" || e2e_fail "a start after the first's end did not run"
kill -KILL "$E2E_VORLANE"
wait_for 30 ended "$E2E_VORLANE" || e2e_fail "the program did not end"
for pid in $(drainers_of_folder); do kill -KILL "$pid"; done

# -- With a window, under a window that covers the screen and has the focus.
rm -f "$E2E_APP"/*.txt
e2e_ini "$E2E_HELPER" 3600 'out first'
export DISPLAY=$x_display
start_program
wait_for 30 has_window || e2e_fail "no window"
wait_for 30 log_count_at_least 1 "$task_line" || e2e_fail "the first run did not start"
vorlane_window=$(window_id)
"$E2E_PYTHON" - >"$E2E_DIR/cover.out" <<'EOF_PY' &
import sys, time
from Xlib import X, display
d = display.Display()
screen = d.screen()
cover = screen.root.create_window(0, 0, 1280, 1024, 0, screen.root_depth, X.InputOutput,
                                  X.CopyFromParent, background_pixel=screen.white_pixel,
                                  override_redirect=1)
cover.map()
cover.raise_window()
cover.set_input_focus(X.RevertToParent, X.CurrentTime)
d.sync()
print(cover.id, flush=True)
while True:
    time.sleep(60)
EOF_PY
E2E_PIDS+=($!)
wait_for 30 test -s "$E2E_DIR/cover.out" || e2e_fail "the covering window did not come"
cover_window=$(cat "$E2E_DIR/cover.out")

# The top-level window of the two that is highest in the stacking order.
topmost() {
  "$E2E_PYTHON" - "$vorlane_window" "$cover_window" <<'EOF_PY'
import sys
from Xlib import display
d = display.Display()
ours, cover = int(sys.argv[1]), int(sys.argv[2])
ids = [w.id for w in d.screen().root.query_tree().children]
print(ours if ids.index(ours) > ids.index(cover) else cover)
EOF_PY
}
focused() { xdotool getwindowfocus 2>/dev/null; }
[ "$(topmost)" = "$cover_window" ] || e2e_fail "the window is not covered"
[ "$(focused)" != "$vorlane_window" ] || e2e_fail "the window has the focus before the second start"

second_start
[ "$second_status" = 0 ] || e2e_fail "the second start ended with status $second_status: $(cat "$E2E_DIR/second.err")"
is_in_front() { [ "$(topmost)" = "$vorlane_window" ] && [ "$(focused)" = "$vorlane_window" ]; }
wait_for 30 is_in_front || e2e_fail "the first program's window did not come to the front"
[ "$(runs)" = 1 ] || e2e_fail "$(runs) runs: the second start ran the job"
running "$E2E_VORLANE" || e2e_fail "the first program ended"

# The first hangs (stopped): its window does not answer, and a second start
# is told; a close signal ends it while its message shows.
kill -STOP "$E2E_VORLANE"
second_start_told TERM
kill -CONT "$E2E_VORLANE"
[ "$(runs)" = 1 ] || e2e_fail "$(runs) runs: the second start beside a hung program ran the job"
kill -KILL "$E2E_VORLANE"
wait_for 30 ended "$E2E_VORLANE" || e2e_fail "the program did not end"

# -- A folder of mode 0300, as a user who is not root (root reads any
# folder): the first claims it without reading it, and a second start ends.
rm -f "$E2E_APP"/*.txt
unset DISPLAY
e2e_ini "$E2E_HELPER" 3600 'out first'
as=()
if [ "$(id -u)" = 0 ]; then
  id vorlane-test >/dev/null 2>&1 ||
    useradd --system --no-create-home --shell /usr/sbin/nologin vorlane-test
  chmod 755 "$E2E_DIR"
  chown -R vorlane-test: "$E2E_APP"
  as=(setpriv --reuid=vorlane-test --regid=vorlane-test --clear-groups --)
fi
chmod 0300 "$E2E_APP"
trap 'chmod 700 "$E2E_APP" 2>/dev/null; e2e_cleanup' EXIT  # for the removal
(cd "$E2E_DIR" && exec "${as[@]}" "$E2E_APP/vorlane" >/dev/null 2>"$E2E_DIR/stderr.txt") &
E2E_VORLANE=$!
E2E_PIDS+=("$E2E_VORLANE")
wait_for 30 log_count_at_least 1 "$task_line" || e2e_fail "the first run in the unreadable folder did not start"
(cd "$E2E_DIR" && exec "${as[@]}" "$E2E_APP/vorlane" >/dev/null 2>"$E2E_DIR/second.err") &
second=$!
E2E_PIDS+=("$second")
ended_or_ran() { ended "$second" || [ "$(runs)" -ge 2 ]; }
wait_for 30 ended_or_ran || e2e_fail "the second start in the unreadable folder did not end"
[ "$(runs)" = 1 ] || e2e_fail "$(runs) runs: two schedulers in the unreadable folder"
second_ends "$second" "in the unreadable folder"
[ "$second_status" = 1 ] ||
  e2e_fail "the second start in the unreadable folder ended with status $second_status: $(cat "$E2E_DIR/second.err")"
[ "$(cat "$E2E_DIR/second.err")" = "vorlane: cannot start: Vorlane already runs in this folder" ] ||
  e2e_fail "the second start in the unreadable folder said: $(cat "$E2E_DIR/second.err")"
running "$E2E_VORLANE" || e2e_fail "the first program in the unreadable folder ended"
echo "one scheduler per folder: headless, with a window, told where no window answers, unreadable folder"
