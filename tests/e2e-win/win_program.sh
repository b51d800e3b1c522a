#!/usr/bin/env bash
# The Windows program under Wine, in a temporary program folder with its
# Vorlane.ini, once under ANSI code page 1252 and once under 936:
#   win_program.sh Vorlane.exe vorlane_helper.exe close_window.exe WINE_RUNNER...
# The day's file gets the task line (in the code page's bytes) and the
# output of cmd.exe and of our helper child unchanged; closing the window
# ends the program at once, and a child still running is not stopped; what
# it writes afterwards still reaches the day's file, through a drainer that
# ends with it. A command that crashes at every run never stops the runs:
# what it wrote is recorded, and the next run follows after the pause.
# Another program that sends or posts the window messages with parameters
# that name no memory in it makes it read nothing there. The end of the
# user's session (log-off, shut-down) ends the program as a close does:
# what is queued is written, and a running command's output goes on to a
# drainer. The other programs' side is window_messages.exe, built beside
# close_window.exe.
source "$(dirname "$0")/win_lib.bash"
win_init win_program "$@"
messenger=$(dirname "$closer")/window_messages.exe

hex() { od -An -v -tx1 | tr -d ' \n'; }

# start_program DIR LOCALE: starts the program of DIR; sets $pid.
start_program() {
  LC_ALL=$2 "${wine[@]}" "$1/Vorlane.exe" >/dev/null 2>&1 &
  pid=$!
  pids+=("$pid")
}

# close_program NAME DIR: closes the window of the program of DIR ($pid), as
# a user would, and sees the program end at once and without an error.
close_program() {
  "${wine[@]}" "$closer" Vorlane "$(winpath "$2/Vorlane.exe")" 30 ||
    fail "$1: no window titled Vorlane of this program"
  wait_for 20 eval '! kill -0 "$pid" 2>/dev/null' || fail "$1: the program did not end after WM_CLOSE"
  wait "$pid" || fail "$1: the program ended with an error"
}

# run_case NAME LOCALE TASK_LINE_HEX OUTPUT_HEX
run_case() {
  local name=$1 locale=$2 task_hex=$3 out_hex=$4
  local dir=$work/$name pid
  new_folder "$name"
  local helper_win go_win
  helper_win=$(winpath "$dir/vorlane_helper.exe")
  go_win=$(winpath "$dir/go")
  # One run: cmd.exe, then our helper as cmd's child, writing bytes of the
  # code page and " done" in one write, then waiting for "go" (so the run is still going when the
  # window closes), then starting a grandchild that removes "gone" once it
  # exists: proof that the child ran on after the program had ended.
  printf '[Set]\r\nCommand=cmd.exe\r\nInterval=3600\r\nParameters=/c echo from cmd& "%s" hex %s wait-file "%s" grandchild "%s" x\r\n' \
    "$helper_win" "${out_hex}$(printf ' done' | hex)" "$go_win" "$(winpath "$dir/gone")" >"$dir/Vorlane.ini"
  start_program "$dir" "$locale"

  wait_for 60 eval '[ -n "$(day_file "$dir")" ] && grep -q " done" "$(day_file "$dir")"' ||
    fail "$name: no output in the day's file"
  local file
  file=$(day_file "$dir")
  local content
  content=$(hex <"$file")

  # The task line is the first record: stamp, TAB, "执行任务" in the code
  # page, the command, a space, the parameters, CR LF.
  local first_line
  first_line=$(head -n 1 "$file" | hex)
  local stamp_re='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'$'\t'
  LC_ALL=C grep -Eq "$stamp_re" <(head -n 1 "$file") || fail "$name: no stamp on the task line"
  [[ $first_line == *"09${task_hex}$(printf 'cmd.exe /c echo from cmd' | hex)"* ]] ||
    fail "$name: task line bytes: $first_line"
  [[ $first_line == *0d0a ]] || fail "$name: the task line does not end in CR LF"
  [[ $content == *"$(printf 'from cmd\r\n' | hex)"* ]] || fail "$name: cmd.exe's output is missing"
  [[ $content == *"${out_hex}$(printf ' done' | hex)"* ]] ||
    fail "$name: the helper's bytes did not arrive unchanged"
  [ "$(grep -c $'\t' "$file")" -ge 2 ] || fail "$name: expected a task record and an output record"

  # Close the window while the child runs: the program ends at once.
  close_program "$name" "$dir"

  # The child runs on: released now, it starts the grandchild that removes "gone".
  : >"$dir/gone"
  : >"$dir/go"
  wait_for 60 eval '[ ! -e "$dir/gone" ]' || fail "$name: the child did not run on after the end"
  echo "win_program: $name: task line, output and close as expected"
}

# crash_case NAME LOCALE
crash_case() {
  local name=$1 locale=$2
  local dir=$work/$name pid
  new_folder "$name"
  printf '[Set]\r\nCommand="%s"\r\nInterval=1\r\nParameters=out before-the-crash crash\r\n' \
    "$(winpath "$dir/vorlane_helper.exe")" >"$dir/Vorlane.ini"
  start_program "$dir" "$locale"
  # Three runs, each its task line and then its output: the second and the
  # third came although the one before had crashed.
  crashed_runs() { grep -ac $'\tbefore-the-crash' "$(day_file "$dir")" 2>/dev/null || true; }
  wait_for 120 eval '[ -n "$(day_file "$dir")" ] && [ "$(crashed_runs)" -ge 3 ]' ||
    fail "$name: fewer than three runs of the crashing command came: $(crashed_runs)"
  close_program "$name" "$dir"
  echo "win_program: $name: the runs went on after each crash"
}

# await_drainers NAME DIR: waits for the drainers of the program of DIR;
# sets $drainers to their ids.
await_drainers() {
  local name=$1 dir=$2
  wait_for 30 eval 'drainers=$(win_drainers_of "$dir" | cut -d" " -f1); [ -n "$drainers" ]' ||
    fail "$name: no drainer took the child's output over"
}

# drainers_end NAME DIR: the drainers of $drainers end.
drainers_end() {
  local name=$1 dir=$2
  # shellcheck disable=SC2086  # a list of pids
  wait_for 60 eval '! kill -0 $drainers 2>/dev/null' ||
    fail "$name: a drainer is left after the child ended: $(win_drainers_of "$dir")"
}

# drain_case NAME LOCALE
drain_case() {
  local name=$1 locale=$2
  local dir=$work/$name pid
  new_folder "$name"
  # The child writes a line, waits until the window has closed, and writes
  # on, each line once the one before is in the file: each is then a record
  # of its own however late the drainer (a loaded Wine) begins to read.
  printf '[Set]\r\nCommand="%s"\r\nInterval=3600\r\nParameters=out started wait-file "%s" out after-close-1 wait-file "%s" out after-close-2 wait-file "%s" out after-close-3 wait-file "%s" out all-done\r\n' \
    "$(winpath "$dir/vorlane_helper.exe")" "$(winpath "$dir/closed")" "$(winpath "$dir/next1")" \
    "$(winpath "$dir/next2")" "$(winpath "$dir/next3")" >"$dir/Vorlane.ini"
  start_program "$dir" "$locale"
  wait_for 60 eval 'has_record "$dir" started' || fail "$name: the child did not start"
  close_program "$name" "$dir"
  await_drainers "$name" "$dir"

  : >"$dir/closed"
  local file n
  file=$(day_file "$dir")
  for n in 1 2 3; do
    wait_for 60 eval 'has_record "$dir" after-close-$n' ||
      fail "$name: after-close-$n is not a record of the file: $(cat -A "$file" | head -c 600)"
    : >"$dir/next$n"
  done
  wait_for 60 eval 'has_record "$dir" all-done' ||
    fail "$name: what the child wrote after the close is not in the file: $(cat -A "$file" | head -c 600)"
  # Every piece once, in order, each a record of its own.
  local texts
  texts=$(cut -f2- "$file" | tr -d '\r' | tail -n +2 | tr '\n' ' ')
  [ "$texts" = "started after-close-1 after-close-2 after-close-3 all-done " ] ||
    fail "$name: the records after the task line: $texts"
  drainers_end "$name" "$dir"
  echo "win_program: $name: what the child wrote after the close reached the file"
}

# foreign_case NAME LOCALE
foreign_case() {
  local name=$1 locale=$2
  local dir=$work/$name pid
  new_folder "$name"
  printf '[Set]\r\nCommand="%s"\r\nInterval=3600\r\nParameters=out foreign-mark\r\n' \
    "$(winpath "$dir/vorlane_helper.exe")" >"$dir/Vorlane.ini"
  start_program "$dir" "$locale"
  wait_for 60 eval 'has_record "$dir" foreign-mark' || fail "$name: the command's record did not come"
  "${wine[@]}" "$messenger" foreign Vorlane "$(winpath "$dir/Vorlane.exe")" foreign-mark ||
    fail "$name: the window did not take the messages as it should"
  kill -0 "$pid" 2>/dev/null || fail "$name: the program ended on the messages"
  close_program "$name" "$dir"
  [ "$(grep -ac $'\t' "$(day_file "$dir")")" -eq 2 ] ||
    fail "$name: the day's file holds other records than the task line and the output"
  echo "win_program: $name: messages from another program read nothing in the window"
}

# session_end_case NAME LOCALE
session_end_case() {
  local name=$1 locale=$2
  local dir=$work/$name pid
  new_folder "$name"
  # The child floods the pipe once told to, so that records are under way
  # when the session ends, and runs on past the end.
  printf '[Set]\r\nCommand="%s"\r\nInterval=3600\r\nParameters=out started wait-file "%s" flood 2000000 lines out flooded wait-file "%s" out after-end sleep 300 out all-done\r\n' \
    "$(winpath "$dir/vorlane_helper.exe")" "$(winpath "$dir/go")" "$(winpath "$dir/ended")" \
    >"$dir/Vorlane.ini"
  start_program "$dir" "$locale"
  wait_for 60 eval 'has_record "$dir" started' || fail "$name: the child did not start"
  : >"$dir/go"
  "${wine[@]}" "$messenger" end-session Vorlane "$(winpath "$dir/Vorlane.exe")" ||
    fail "$name: the window did not take the end of the session"
  wait_for 20 eval '! kill -0 "$pid" 2>/dev/null' || fail "$name: the program did not end with the session"
  wait "$pid" || fail "$name: the program ended with an error at the end of the session"
  await_drainers "$name" "$dir"
  : >"$dir/ended"
  wait_for 120 eval 'has_record "$dir" all-done' ||
    fail "$name: what the child wrote after the end is not in the file"
  # Every byte the child wrote, once and in order, in whole records.
  python3 - "$(day_file "$dir")" <<'PY' || fail "$name: the day's file lost or doubled output"
import re, sys
records = open(sys.argv[1], "rb").read().split(b"\r\n")
assert records[-1] == b"", "the file does not end with a whole record"
stamp = re.compile(rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t")
for record in records[:-1]:
    assert stamp.match(record), f"a record without a stamp: {record[:60]!r}"
texts = b"".join(record[20:] for record in records[1:-1])
line = bytes(ord("a") + i % 26 for i in range(79)) + b"\n"
expected = b"started" + line * 25000 + b"flooded" + b"after-end" + b"all-done"
assert texts == expected, f"{len(texts)} bytes of output recorded, {len(expected)} written"
PY
  drainers_end "$name" "$dir"
  echo "win_program: $name: the end of the session wrote what was queued and handed the run on"
}

# "执行任务" in code page 1252 has no characters: four replacement marks.
run_case cp1252 en_US.UTF-8 3f3f3f3f e9fc
run_case cp936 zh_CN.UTF-8 d6b4d0d0c8cecef1 d6d0cec4
crash_case crash_cp1252 en_US.UTF-8
crash_case crash_cp936 zh_CN.UTF-8
drain_case drain_cp1252 en_US.UTF-8
drain_case drain_cp936 zh_CN.UTF-8
foreign_case foreign en_US.UTF-8
session_end_case session_end_cp1252 en_US.UTF-8
session_end_case session_end_cp936 zh_CN.UTF-8
