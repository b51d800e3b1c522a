#!/usr/bin/env bash
# What the program costs while it waits: wake-ups and CPU time of the real
# program while its child is silent, while it pauses between runs, and while
# its child floods the pipe. The Windows twin runs under Wine, the Linux
# program with a window on a private Xvfb display and headless.
#
#   bash bench/wakeups/run.sh PROGRAM HELPER [NAME [TEST_WIN32]]
#
# PROGRAM is Vorlane.exe of a win64 build (run through tests/win32/wine.sh, in
# the Wine prefix VORLANE_WINEPREFIX, default build/bench-wineprefix, which
# should serve nothing else: it is shut down after each case) or the Linux
# vorlane; HELPER the helper child of the same build (tests/vorlane_helper).
# Prints two tables, a row per case and way of running, NAME in the first
# column. VORLANE_BENCH_MB sets the flood's size: default 200, and 20 under
# Wine, whose pipes take a request to the wine server for every write.
#
# Per case, in a fresh program folder, from 3 s after the first record:
#   silent  the child sleeps 40 s and writes nothing; 10 s measured
#   pause   the child writes one line and ends; the 3600 s pause, 10 s measured
#   flood   the child writes VORLANE_BENCH_MB MB as fast as it can, in 80-byte
#           lines and in 2400-byte blocks, then "--done"; timed from its
#           first byte in the file to that record, CPU and wake-ups counted
#           from 1 s after the task line
# Wake-ups are the context switches (voluntary and involuntary) of all the
# program's threads; CPU is their on-CPU time (schedstat). Under Wine every
# wait of the program is also a request to the wine server, so its wake-ups
# and CPU time are given beside the program's.
#
# With TEST_WIN32 (tests/test_win32.exe of the same build) the runner alone
# is timed too, without the window: its test of a 20 MiB flood read through
# the child's pipe, three times; wall time and the wine server's CPU time.
set -euo pipefail
source "$(dirname "$0")/../../tests/common/test_lib.bash"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=$(readlink -f "$1")
helper=$(readlink -f "$2")
name=${3:-$(basename "$program")}
mb=${VORLANE_BENCH_MB:-$([[ $1 == *.exe ]] && echo 20 || echo 200)}
bytes=$((mb * 1000 * 1000))

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-wakeups.XXXXXX")
TL_FOLDER=$work/app
pids=()
cleanup() {
  end_pids "${pids[@]}"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "wakeups: $*" >&2
  if [ -d "$work/app" ]; then
    ls -la "$work/app" >&2
    local file
    for file in "$work"/app/*.txt; do [ -f "$file" ] && head -c 2000 "$file" | cat -A >&2; done
  fi
  exit 1
}

wine=false
[[ $program == *.exe ]] && wine=true
if $wine; then
  export VORLANE_WINEPREFIX=${VORLANE_WINEPREFIX:-$root/build/bench-wineprefix}
  wineserver_bin=/usr/lib/wine/wineserver64
  [ -x "$wineserver_bin" ] || wineserver_bin=/usr/lib/wine/wineserver
fi

# Context switches and on-CPU nanoseconds of a process: "switches ns" of all
# its threads, then of its main thread (the UI thread; under Wine too).
sample() {
  local task sw=0 ns=0 main_sw=0 main_ns=0 v t
  for task in /proc/"$1"/task/*; do
    v=$(awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ {s += $2} END {print s + 0}' \
      "$task/status" 2>/dev/null) || continue
    read -r t _ <"$task/schedstat" 2>/dev/null || continue
    sw=$((sw + v))
    ns=$((ns + t))
    if [ "${task##*/}" = "$1" ]; then
      main_sw=$v
      main_ns=$t
    fi
  done
  echo "$sw $ns $main_sw $main_ns"
}

# The wine server of the bench prefix: the one whose working directory is the
# prefix's server folder (named after the prefix's device and inode).
wineserver_pid() {
  local id pid
  id=$(printf 'server-%x-%x' "$(stat -c %d "$VORLANE_WINEPREFIX")" "$(stat -c %i "$VORLANE_WINEPREFIX")")
  for pid in $(pgrep -x wineserver64 || true) $(pgrep -x wineserver || true); do
    [[ $(readlink "/proc/$pid/cwd" 2>/dev/null) == */$id ]] && { echo "$pid"; return 0; }
  done
  return 1
}

# The Linux window's display, started once, before the cases (which run in
# subshells).
xvfb_display=""
start_display() {
  local number_file=$work/display
  "${TL_XVFB[@]}" -displayfd 7 7>"$number_file" </dev/null >/dev/null 2>&1 &
  pids+=("$!")
  wait_for 20 test -s "$number_file" || fail "Xvfb did not start"
  xvfb_display=:$(tr -dc 0-9 <"$number_file")
}

has_day_file() { [ -n "$(day_file)" ]; }
has_record() {  # has_record TEXT: a record's text ends in TEXT
  local file
  file=$(day_file) && [ -n "$file" ] && grep -qa -- "$1"$'\r'"\$" "$file"
}

# The flood's last record has come: the file ends with "done" (a piece border
# may fall inside "--done"; the flood's letters never spell it, and the task
# line has it in hexadecimal).
ends_done() {
  local file
  file=$(day_file) && [ -n "$file" ] && [ "$(tail -c 6 "$file")" = $'done\r' ]
}

# start CASE_PARAMETERS WAY: starts the program in a fresh folder; sets $pid.
start() {
  rm -rf "$work/app"
  mkdir "$work/app"
  local helper_path=$helper
  if $wine; then
    cp "$program" "$work/app/Vorlane.exe"
    cp "$helper" "$work/app/vorlane_helper.exe"
    helper_path="Z:$(sed 's|/|\\|g' <<<"$work/app/vorlane_helper.exe")"
  else
    cp "$program" "$work/app/vorlane"
  fi
  printf '[Set]\r\nCommand=%s\r\nInterval=3600\r\nParameters=%s\r\n' "$helper_path" "$1" \
    >"$work/app/Vorlane.ini"
  if $wine; then
    LC_ALL=en_US.UTF-8 bash "$root/tests/win32/wine.sh" "$work/app/Vorlane.exe" >/dev/null 2>&1 &
  elif [ "$2" = window ]; then
    LC_ALL=C.UTF-8 DISPLAY=$xvfb_display "$work/app/vorlane" >/dev/null 2>&1 &
  else
    LC_ALL=C.UTF-8 env -u DISPLAY -u WAYLAND_DISPLAY "$work/app/vorlane" >/dev/null 2>&1 &
  fi
  pid=$!
  pids+=("$pid")
}

stop() {
  if $wine; then
    # Ends every process of the bench prefix: the program and its child.
    WINEPREFIX=$VORLANE_WINEPREFIX "$wineserver_bin" -k 2>/dev/null || true
  else
    # The child, and a drainer the program may have handed the child's
    # output to as it closed (the program itself started again from this
    # folder).
    local children drainer
    children=$(pgrep -P "$pid" || true)
    kill -TERM "$pid" 2>/dev/null || true
    [ -n "$children" ] && kill -KILL $children 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    end_pids $(drainers_of "$work/app/vorlane")
  fi
  wait "$pid" 2>/dev/null || true
}

# idle CASE_PARAMETERS LAST_RECORD WAY: the row's figures per second, of all
# threads, of all but the UI thread, and of the wine server.
idle() {
  start "$1" "$3"
  wait_for 120 has_record "$2" || fail "$name: no record \"$2\""
  sleep 3
  local server="" a b sa="0 0" sb="0 0"
  $wine && { server=$(wineserver_pid) || fail "no wine server for $VORLANE_WINEPREFIX"; }
  a=$(sample "$pid")
  [ -n "$server" ] && sa=$(sample "$server")
  sleep 10
  b=$(sample "$pid")
  [ -n "$server" ] && sb=$(sample "$server")
  stop
  awk -v a="$a" -v b="$b" -v sa="$sa" -v sb="$sb" -v wine="$wine" 'BEGIN {
    split(a, x, " "); split(b, y, " "); split(sa, p, " "); split(sb, q, " ")
    all = (y[1] - x[1]) / 10; ui = (y[3] - x[3]) / 10
    cpu = (y[2] - x[2]) / 1e7; uicpu = (y[4] - x[4]) / 1e7
    printf "%.1f | %.1f | %.2f | %.2f", all, all - ui, cpu, cpu - uicpu
    if (wine == "true") printf " | %.1f | %.2f\n", (q[1] - p[1]) / 10, (q[2] - p[2]) / 1e7
    else printf " | – | –\n" }'
}

# flood WAY SHAPE: the row's figures: MB/s, then CPU seconds and wake-ups of
# all threads and of all but the UI thread, and the wine server's CPU seconds.
flood() {
  # The child waits 4 s first, so that the program has settled (its window
  # shown) when the flood begins; the flood's time counts from the first
  # byte of it in the file.
  start "sleep 4000 flood $bytes $2 hex 2d2d646f6e65" "$1"  # "--done"
  wait_for 120 has_record "2d2d646f6e65" || fail "$name: no task line"
  sleep 1
  local server="" a b sa="0 0" sb="0 0" t0 t1 size
  $wine && { server=$(wineserver_pid) || fail "no wine server for $VORLANE_WINEPREFIX"; }
  a=$(sample "$pid")
  [ -n "$server" ] && sa=$(sample "$server")
  size=$(stat -c %s "$(day_file)")
  grown() { [ "$(stat -c %s "$(day_file)")" -gt "$size" ]; }
  wait_for 60 grown || fail "$name: the flood did not begin"
  t0=$(date +%s.%N)
  wait_for 1200 ends_done || fail "$name: the flood did not end in the file"
  t1=$(date +%s.%N)
  b=$(sample "$pid")
  [ -n "$server" ] && sb=$(sample "$server")
  stop
  awk -v a="$a" -v b="$b" -v sa="$sa" -v sb="$sb" -v t0="$t0" -v t1="$t1" -v mb="$mb" \
    -v wine="$wine" 'BEGIN {
    split(a, x, " "); split(b, y, " "); split(sa, p, " "); split(sb, q, " ")
    cpu = (y[2] - x[2]) / 1e9; uicpu = (y[4] - x[4]) / 1e9
    sw = y[1] - x[1]; uisw = y[3] - x[3]
    printf "%.2f | %.3g | %.2f | %.2f | %d | %d", t1 - t0, mb / (t1 - t0), cpu, cpu - uicpu, sw, sw - uisw
    if (wine == "true") printf " | %.2f\n", (q[2] - p[2]) / 1e9
    else printf " | –\n" }'
}

ways=(window)
$wine || ways=(window headless)
$wine || start_display
idle_rows=() flood_rows=()
for way in "${ways[@]}"; do
  label="$name | $($wine && echo "Wine" || echo "Linux") $way"
  echo "== $label: silent" >&2
  idle_rows+=("| $label | silent child | $(idle "sleep 40000" "sleep 40000" "$way") |")
  echo "== $label: pause" >&2
  idle_rows+=("| $label | pause | $(idle "out paused" "paused" "$way") |")
  for shape in lines blocks; do
    echo "== $label: flood of $shape" >&2
    flood_rows+=("| $label | $shape | $(flood "$way" "$shape") |")
  done
done
echo "| build | run | case | wake-ups/s | of them not UI | CPU ms/s | of it not UI | server wake-ups/s | server CPU ms/s |"
echo "|---|---|---|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${idle_rows[@]}"
echo
echo "| build | run | flood of $mb MB | s | MB/s | CPU s | of it not UI | wake-ups | of them not UI | server CPU s |"
echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${flood_rows[@]}"

if $wine && [ -n "${4:-}" ]; then
  test_win32=$(readlink -f "$4")
  server_ns() {
    local pid
    pid=$(wineserver_pid) || { echo 0; return; }
    awk '{print $1}' "/proc/$pid/schedstat"
  }
  echo
  echo "| build | runner alone: 20 MiB flood | wall s | server CPU s |"
  echo "|---|---|---:|---:|"
  for round in 1 2 3; do
    echo "== $name: runner alone, round $round" >&2
    bash "$root/tests/win32/wine.sh" cmd.exe /c exit >/dev/null 2>&1  # the server is up
    s0=$(server_ns)
    t0=$(date +%s.%N)
    bash "$root/tests/win32/wine.sh" "$test_win32" \
      --gtest_filter=WinChildRead.AFloodingChildIsReadWhole >/dev/null 2>&1 ||
      fail "the flood test failed"
    t1=$(date +%s.%N)
    s1=$(server_ns)
    awk -v n="$name" -v r="$round" -v t0="$t0" -v t1="$t1" -v s0="$s0" -v s1="$s1" \
      'BEGIN { printf "| %s | round %d | %.2f | %.2f |\n", n, r, t1 - t0, (s1 - s0) / 1e9 }'
  done
  WINEPREFIX=$VORLANE_WINEPREFIX "$wineserver_bin" -k 2>/dev/null || true
fi
