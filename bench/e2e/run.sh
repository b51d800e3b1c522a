#!/usr/bin/env bash
# The end-to-end benchmark: the real program, headless and with its window on
# a private Xvfb display, in a temporary folder, beside the tools one would
# otherwise put in a pipe, on the same child and the same disk, in one run.
#
#   bash bench/e2e/run.sh [PROGRAM] [TABLE]
#
# PROGRAM: the Linux program (default build/release/vorlane). TABLE: where the
# table is written besides standard output (default bench/e2e/results.md).
# VORLANE_BENCH_MB (default 200) sets the flood's size, VORLANE_BENCH_DIR the
# folder the files are written in (default /var/tmp; the same disk for all).
# Installs moreutils (ts), runit (svlogd) and time from Debian when missing;
# Xvfb comes with the test set-up (tools/setup.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=$(readlink -f "${1:-$root/build/release/vorlane}")
table=${2:-$here/results.md}
mb=${VORLANE_BENCH_MB:-200}
bytes=$((mb * 1000 * 1000))

need=()
for p in moreutils runit time gcc; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

work=$(mktemp -d "${VORLANE_BENCH_DIR:-/var/tmp}/vorlane-bench.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -o "$work/flood" "$here/flood.c"
flood="$work/flood"
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

# A program folder with its settings, for one Vorlane run.
app_folder() {  # app_folder PARAMETERS INTERVAL
  rm -rf "$work/app"
  mkdir "$work/app"
  cp "$program" "$work/app/vorlane"
  printf '[Set]\r\nCommand=%s\r\nInterval=%s\r\nParameters=%s\r\n' "$flood" "$2" "$1" \
    >"$work/app/Vorlane.ini"
}

# The running program's id, under /usr/bin/time whose id is $1.
program_pid() {
  local pid=""
  until [ -n "$pid" ]; do pid=$(pgrep -P "$1" -x vorlane || true); sleep 0.01; done
  echo "$pid"
}

now() { date +%s.%N; }
rows=()

# A row: name, shape, wall seconds, user+system seconds, peak kB.
add_row() {
  rows+=("$1"$'\t'"$2"$'\t'"$3"$'\t'"$4"$'\t'"$5")
}

# measure NAME SHAPE 'PIPELINE': wall, CPU and peak memory of a pipeline
# ($out is the output file, $flood the child).
measure() {
  local name=$1 shape=$2 pipeline=$3
  local out="$work/out"
  rm -rf "$out" "$work/svlogd"
  sync
  local start end
  start=$(now)
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" bash -c "$pipeline" >/dev/null 2>&1
  end=$(now)
  read -r _ user sys peak <"$work/time"
  add_row "$name" "$shape" "$(echo "$end - $start" | bc)" "$(echo "$user + $sys" | bc)" "$peak"
  rm -rf "$out" "$work/svlogd"
}

measure_vorlane() {  # measure_vorlane SHAPE [windowed]
  local shape=$1 name=Vorlane
  app_folder "$shape $bytes" 3600
  if [ "${2:-}" = windowed ]; then
    export DISPLAY=$display
    name="Vorlane, window open"
  fi
  sync
  local start end
  start=$(now)
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$work/app/vorlane" >/dev/null 2>&1 &
  local timer=$!
  pids+=("$timer")
  local pid
  pid=$(program_pid "$timer")
  until tail -c 64 "$work/app/"*-*-*.txt 2>/dev/null | grep -q END-OF-FLOOD; do sleep 0.005; done
  end=$(now)
  kill -TERM "$pid"
  wait "$timer" || true
  read -r _ user sys peak <"$work/time"
  add_row "$name" "$shape" "$(echo "$end - $start" | bc)" "$(echo "$user + $sys" | bc)" "$peak"
  unset DISPLAY
}

# A private display for the windowed rows.
mkfifo "$work/displayfd"
# -noreset: see TL_XVFB in tests/common/test_lib.bash.
Xvfb -noreset -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/displayfd" >/dev/null 2>&1 &
pids+=($!)
read -r display_number <"$work/displayfd"
display=":$display_number"

for shape in lines blocks; do
  echo "== $shape: $mb MB" >&2
  measure "child > file" "$shape" "\"$flood\" $shape $bytes > '$work/out'"
  measure "child | cat > file" "$shape" "\"$flood\" $shape $bytes | cat > '$work/out'"
  measure "child | ts > file" "$shape" \
    "\"$flood\" $shape $bytes | ts '%Y-%m-%d %H:%M:%S' > '$work/out'"
  measure "child | svlogd -tt" "$shape" \
    "mkdir -p '$work/svlogd' && \"$flood\" $shape $bytes | svlogd -tt '$work/svlogd'"
  measure_vorlane "$shape"
  measure_vorlane "$shape" windowed
done

# Latency: 1,000 lines 50 ms apart, from the child's write to the record read
# back from the file by a watcher woken by inotify.
echo "== latency" >&2
app_folder "paced 1000 50" 3600
"$flood" watch "$work/app" 1000 >"$work/latency" &
watcher=$!
pids+=("$watcher")
sleep 0.2
"$work/app/vorlane" >/dev/null 2>&1 &
vorlane=$!
pids+=("$vorlane")
wait "$watcher"
kill -TERM "$vorlane"
wait "$vorlane" || true
read -r lat_median lat_worst < <(sort -n "$work/latency" |
  awk '{v[NR] = $1} END {printf "%.1f %.1f\n", v[int((NR + 1) / 2)] / 1e6, v[NR] / 1e6}')

# Wake-ups of the whole program (every thread), over 10 s: while its child is
# silent, and while it pauses between runs.
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ {s += $2} END {print s}'
}
wakeups() {  # wakeups PARAMETERS INTERVAL
  app_folder "$1" "$2"
  "$work/app/vorlane" >/dev/null 2>&1 &
  local pid=$!
  pids+=("$pid")
  sleep 2
  local a b
  a=$(switches "$pid")
  sleep 10
  b=$(switches "$pid")
  kill -TERM "$pid"
  wait "$pid" || true
  echo "scale=1; ($b - $a) / 10" | bc
}
echo "== wake-ups" >&2
wake_silent=$(wakeups "silent 30000" 3600)
wake_pause=$(wakeups "silent 0" 3600)

# The table.
{
  echo "End-to-end benchmark, $(date -u +%Y-%m-%d), $(nproc) cores, $(uname -r)," \
    "pipe size up to $(cat /proc/sys/fs/pipe-max-size) bytes, files in ${VORLANE_BENCH_DIR:-/var/tmp}"
  echo
  echo "Flood of $mb MB; ratio = MB/s against child | cat > file of the same shape;" \
    "CPU = user + system of every process of the pipeline (child included); peak = largest resident set."
  echo
  echo "| shape | sink | wall s | MB/s | ratio to cat | CPU s | peak MB |"
  echo "|---|---|---:|---:|---:|---:|---:|"
  for shape in lines blocks; do
    limit=""
    for row in "${rows[@]}"; do
      IFS=$'\t' read -r name s wall cpu peak <<<"$row"
      [ "$s" = "$shape" ] && [ "$name" = "child | cat > file" ] && limit=$(echo "scale=3; $mb / $wall" | bc)
    done
    for row in "${rows[@]}"; do
      IFS=$'\t' read -r name s wall cpu peak <<<"$row"
      [ "$s" = "$shape" ] || continue
      rate=$(echo "scale=3; $mb / $wall" | bc)
      printf '| %s | `%s` | %.2f | %.1f | %.2f | %.2f | %.1f |\n' "$shape" "${name//|/\\|}" "$wall" "$rate" \
        "$(echo "scale=3; $rate / $limit" | bc)" "$cpu" "$(echo "scale=1; $peak / 1024" | bc)"
    done
  done
  echo
  echo "| measure | Vorlane |"
  echo "|---|---:|"
  echo "| write to record in the file, median of 1,000 lines 50 ms apart | $lat_median ms |"
  echo "| the same, worst | $lat_worst ms |"
  echo "| wake-ups per second, child silent | $wake_silent |"
  echo "| wake-ups per second, pausing between runs | $wake_pause |"
} | tee "$table"
