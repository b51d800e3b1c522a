#!/usr/bin/env bash
# The Wayland compositor goes away under a running program (killed, or the
# session ended) while a child floods the log: the program ends its own way,
# with status 0 and what it had queued written, every record of the file
# whole. The compositor is a headless weston of the script's own.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"

e2e_ini "$E2E_HELPER" 0 'flood 2400000 lines'
runtime=$E2E_DIR/runtime
mkdir -m 700 "$runtime"
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket=vorlane-e2e \
  --idle-time=0 --no-config >"$E2E_DIR/weston.txt" 2>&1 &
weston=$!
E2E_PIDS+=("$weston")
wait_for 30 test -S "$runtime/vorlane-e2e" || e2e_fail "weston did not start: $(cat "$E2E_DIR/weston.txt")"
start_program -u DISPLAY GDK_BACKEND=wayland XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=vorlane-e2e
wait_for 120 log_count_at_least 3 "$E2E_HELPER" || e2e_fail "the runs did not start"
running "$E2E_VORLANE" || e2e_fail "the program did not start: $(head -c 500 "$E2E_DIR/stderr.txt")"

kill -KILL "$weston"
ends_its_own_way "when its compositor went away"
echo "window_wayland_lost: passed"
