#!/usr/bin/env bash
# The close of the Windows program's window under Wine ends the program as
# soon as what is queued is written, whatever the window's destruction does:
#   win_close.sh Vorlane.exe vorlane_helper.exe close_window.exe WINE_RUNNER...
# The display here has no window manager. Wine's X11 driver, when it hides
# a window that was shown, waits up to 2 s for a window manager to have
# acknowledged the showing, which none does here, and then says so on the
# program's standard error ("wait timed out", with its fixme messages of the
# event channel on). A program whose end waited for its window's destruction
# lives to say that; one whose end runs beside it has ended long before.
# With nothing running (the pause), where the end has only the log to
# write, the program must end with status 0, its records in the day's file,
# before Wine's wait gives up. While a command runs, the same close hands it
# to a drainer (started by the end, wherever the window stands), which
# records what it writes after the close, and the run's row of the table
# of runs (RunTable), with the exit code the drainer is handed and the bytes
# of output from before the close and after it.
source "$(dirname "$0")/win_lib.bash"
win_init win_close "$@"

# run_rows DIR: the rows of DIR's tables of runs, without the header and CR.
run_rows() { cat "$1"/*.runs.csv 2>/dev/null | tr -d '\r' | grep -v '^start,' || true; }

# close_case NAME PARAMETERS [before-wine-gives-up]: starts the program of
# a new folder NAME with the helper's PARAMETERS (whose first record is
# "started"), closes its window once that record is in the file, and sees
# it end with status 0, before Wine's wait gives up if asked.
close_case() {
  local name=$1 parameters=$2 order=${3:-}
  dir=$work/$name
  new_folder "$name"
  printf '[Set]\r\nCommand="%s"\r\nInterval=3600\r\nParameters=%s\r\nRunTable=1\r\n' \
    "$(winpath "$dir/vorlane_helper.exe")" "$parameters" >"$dir/Vorlane.ini"
  WINEDEBUG=-all,fixme+event LC_ALL=en_US.UTF-8 "${wine[@]}" "$dir/Vorlane.exe" \
    >/dev/null 2>"$dir/stderr" &
  local pid=$!
  pids+=("$pid")
  wait_for 60 eval 'has_record "$dir" started' || fail "$name: the command's first record did not come"
  local posted
  posted=$(date +%s%N)
  "${wine[@]}" "$closer" Vorlane "$(winpath "$dir/Vorlane.exe")" 30 ||
    fail "$name: no window titled Vorlane of this program"
  wait_for 60 eval '! kill -0 "$pid" 2>/dev/null' || fail "$name: the program did not end after WM_CLOSE"
  local status=0
  wait "$pid" || status=$?
  local ms=$((($(date +%s%N) - posted) / 1000000))
  [ "$status" = 0 ] || fail "$name: the program ended with status $status: $(tail -n 5 "$dir/stderr")"
  if [ -n "$order" ] && grep -aq 'wait timed out' "$dir/stderr"; then
    fail "$name: the program's end waited for its window's destruction, which Wine held ${ms} ms" \
      "for a window manager: $(grep -a 'withdrawn_state' "$dir/stderr" | tail -n 3)"
  fi
  local before=""
  [ -n "$order" ] && before=", before Wine's wait gave up"
  echo "win_close: $name: ended $ms ms after the close was posted$before"
}

close_case pause 'out started' before-wine-gives-up
has_record "$dir" started || fail "pause: the record is not in the day's file"
[ "$(grep -ac $'\t' "$(day_file "$dir")")" = 2 ] ||
  fail "pause: the day's file holds other records than the task line and the output"
[ -z "$(win_drainers_of "$dir")" ] || fail "pause: a drainer runs though nothing ran"
rows=$(run_rows "$dir")
[[ "$rows" =~ ^[-0-9:\ ]+,[-0-9:\ ]+,[0-9]+\.[0-9],exit\ code\ 0,0,7,no$ ]] ||
  fail "pause: the run's row is not one of exit code 0 and 7 bytes: $rows"

close_case running "out started wait-file $(winpath "$work/running/go") out after-close"
wait_for 30 eval '[ -n "$(win_drainers_of "$dir")" ]' || fail "running: no drainer took the command over"
: >"$dir/go"
wait_for 60 eval 'has_record "$dir" after-close' ||
  fail "running: what the command wrote after the close is not in the file"
wait_for 60 eval '[ -z "$(win_drainers_of "$dir")" ]' || fail "running: the drainer did not end with the command"
rows=$(run_rows "$dir")
[[ "$rows" =~ ^[-0-9:\ ]+,[-0-9:\ ]+,[0-9]+\.[0-9],exit\ code\ 0,0,18,no$ ]] ||
  fail "running: the drainer's row is not one of exit code 0 and 18 bytes: $rows"
echo "win_close: passed"
