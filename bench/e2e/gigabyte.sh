#!/usr/bin/env bash
# Floods of a gigabyte through the real program, against the plainest
# capture of the same child in the same run: per row the wall time, its ratio
# to the baseline, the capturing process's own CPU seconds per GB (its
# threads only, not the child's) and its peak memory.
#
#   bash bench/e2e/gigabyte.sh PROGRAM [TABLE]
#
# PROGRAM is the Linux vorlane (headless, and with its window on a private
# Xvfb display) or Vorlane.exe of an x86_64 Windows build (under Wine, its
# window on the Xvfb display of the bench's Wine prefix). The table is
# printed and written to TABLE (default bench/e2e/results-gigabyte-linux.md
# or results-gigabyte-wine.md).
#
# Shapes, each BYTES of letters from bench/e2e/flood.c, then END-OF-FLOOD:
#   lines    80-byte lines, one write per line (Linux only: under Wine every
#            write is a request to the wine server, and a gigabyte of them
#            takes most of an hour)
#   lines8k  the same bytes in 8192-byte writes, as stdio hands lines to a pipe
#   blocks   2400-byte writes without a line break
# Rows per shape:
#   Linux  child | cat > file (the baseline); Vorlane headless; Vorlane with
#          its window open; both again with StampLines=1 (every line a record)
#   Wine   pipecap.exe (bench/e2e/pipecap.c: the child on a 1 MiB CreatePipe
#          pipe, copied to a file with blocking ReadFiles; the baseline);
#          flood.exe | cat > file (a Linux pipe, no Wine pipe at all);
#          Vorlane.exe with its window open, and with StampLines=1
# A Vorlane run counts from the program's start to END-OF-FLOOD in its day
# file; its CPU (utime + stime of /proc/PID/stat: every thread of the
# process, none of the child, which has been reaped by then) and its peak
# (VmHWM of /proc/PID/status) are read a second later, just before it is
# ended. Under Wine PID is the wine process that runs Vorlane.exe, and the
# wine server's CPU over the run stands beside it. cat's and pipecap.exe's
# CPU and peak are their own (/usr/bin/time on cat alone, and on the wine
# process of pipecap.exe, whose child Wine starts apart, not as a child
# /usr/bin/time waits for). Every output is checked: the day
# file holds all the child's letters, a baseline's file all its bytes.
#
# Rounds: VORLANE_BENCH_ROUNDS (default 3), each row once per round in turn;
# the table gives medians (wall: also min–max) and the median of the
# per-round ratios. VORLANE_BENCH_MB (default 1000) sets the flood's size in
# MB of 10^6 bytes, VORLANE_BENCH_SHAPES the shapes, VORLANE_BENCH_DIR the
# folder of the files (default /var/tmp, one disk for all rows),
# VORLANE_WINEPREFIX the Wine prefix (default build/bench-wineprefix; it
# should serve nothing else while this runs). Needs gcc, Xvfb, and for Wine
# the mingw-w64 x86_64 compiler and Wine (tools/setup.sh); installs time from
# Debian when missing. The test command does not run this.
set -euo pipefail
source "$(dirname "$0")/../../tests/common/test_lib.bash"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2; }
program=$(readlink -f "$1")
[ -f "$program" ] || { echo "gigabyte: no program $1" >&2; exit 2; }
wine=false
[[ $program == *.exe ]] && wine=true
if $wine; then
  table=${2:-$here/results-gigabyte-wine.md}
  shapes=${VORLANE_BENCH_SHAPES:-lines8k blocks}
else
  table=${2:-$here/results-gigabyte-linux.md}
  shapes=${VORLANE_BENCH_SHAPES:-lines lines8k blocks}
fi
mb=${VORLANE_BENCH_MB:-1000}
rounds=${VORLANE_BENCH_ROUNDS:-3}
bytes=$((mb * 1000 * 1000))
gb=$(echo "scale=6; $mb / 1000" | bc)
limit_s=3600  # no run of a gigabyte takes longer on a working machine

dpkg-query -W -f='${Status}' time 2>/dev/null | grep -q "ok installed" || {
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends time >/dev/null
}

work=$(mktemp -d "${VORLANE_BENCH_DIR:-/var/tmp}/vorlane-gigabyte.XXXXXX")
TL_FOLDER=$work/app
# The flood's end is timed by its record: looked for every 20 ms.
TL_POLL=0.02
pids=()
cleanup() {
  end_pids "${pids[@]}"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "gigabyte: $*" >&2; exit 1; }
now() { date +%s.%N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
ticks=$(getconf CLK_TCK)
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

cc -O2 -o "$work/flood" "$here/flood.c"
checker=$work/flood
if $wine; then
  x86_64-w64-mingw32-gcc -O2 -o "$work/flood.exe" "$here/flood.c"
  x86_64-w64-mingw32-gcc -O2 -o "$work/pipecap.exe" "$here/pipecap.c"
  export VORLANE_WINEPREFIX=${VORLANE_WINEPREFIX:-$root/build/bench-wineprefix}
  wine64=/usr/lib/wine/wine64
  winpath() { sed 's|/|\\|g; s|^|Z:|' <<<"$1"; }
  child=$(winpath "$work/flood.exe")
else
  child=$work/flood
fi

# CPU seconds (user + system, every thread) and peak resident kB of a
# running process.
cpu_of() { awk -v t="$ticks" '{sub(/^.*\) /, ""); printf "%.2f\n", ($12 + $13) / t}' "/proc/$1/stat"; }
peak_of() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

flood_ended() {
  local file
  file=$(day_file) && [ -n "$file" ] && tail -c 64 "$file" | grep -q END-OF-FLOOD
}

# Under Wine: the prefix, its server and its display are up (tests/win32/wine.sh
# sets them up; a program it starts outlives nothing), then programs are
# started the way it starts them, without its checks inside the timed part.
if $wine; then
  wine_up() {
    bash "$root/tests/win32/wine.sh" cmd.exe /c exit </dev/null >/dev/null 2>&1 ||
      fail "Wine did not start in $VORLANE_WINEPREFIX"
  }
  wine_run() {
    local display
    read -r _ display <"$VORLANE_WINEPREFIX/.vorlane-display"
    env WINEPREFIX="$VORLANE_WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
      DISPLAY="$display" "$wine64" "$@"
  }
  # The same under /usr/bin/time, into $work/time: Wine starts a program's
  # child apart (double fork), so these are the program's own figures.
  wine_timed() {
    local display
    read -r _ display <"$VORLANE_WINEPREFIX/.vorlane-display"
    /usr/bin/time -f "%U %S %M" -o "$work/time" env WINEPREFIX="$VORLANE_WINEPREFIX" \
      WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY="$display" "$wine64" "$@"
  }
  # The same in place of the calling (background) shell: its id is the
  # program's.
  wine_exec() {
    local display
    read -r _ display <"$VORLANE_WINEPREFIX/.vorlane-display"
    exec env WINEPREFIX="$VORLANE_WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
      DISPLAY="$display" "$wine64" "$@"
  }
  # The wine server of the prefix: the one whose working directory is the
  # prefix's server folder (named after the prefix's device and inode).
  server_pid() {
    local id pid
    id=$(printf 'server-%x-%x' "$(stat -c %d "$VORLANE_WINEPREFIX")" "$(stat -c %i "$VORLANE_WINEPREFIX")")
    for pid in $(pgrep -x wineserver64 || true) $(pgrep -x wineserver || true); do
      [[ $(readlink "/proc/$pid/cwd" 2>/dev/null) == */$id ]] && { echo "$pid"; return 0; }
    done
    return 1
  }
  server_cpu() { local pid; pid=$(server_pid) && cpu_of "$pid" || echo 0; }
  wine_up
else
  # The Linux window's private display.
  "${TL_XVFB[@]}" -displayfd 7 7>"$work/display" </dev/null >/dev/null 2>&1 &
  pids+=($!)
  wait_for 20 test -s "$work/display" || fail "Xvfb did not start"
  display=:$(tr -dc 0-9 <"$work/display")
fi

# Rows: "shape<TAB>name<TAB>round<TAB>wall<TAB>cpu<TAB>peak_kB<TAB>server_cpu".
rows=()
add_row() { rows+=("$1"$'\t'"$2"$'\t'"$round"$'\t'"$3"$'\t'"$4"$'\t'"$5"$'\t'"${6:--}"); }
fresh() {  # a clean output folder, the disk's earlier writes done
  rm -rf "$work/app" "$work/out"
  sync
}
check_raw() {
  local size
  size=$(stat -c %s "$work/out")
  [ "$size" = $((bytes + 14)) ] || fail "$1: $size bytes in the file, not $((bytes + 14))"
  rm -f "$work/out"
}

# child | cat > file (Linux child, or flood.exe under Wine writing to a Linux
# pipe): wall time of the pipeline, cat's own CPU and peak.
measure_cat() {  # measure_cat SHAPE NAME
  local start end server0="" server1="" user sys peak
  fresh
  $wine && server0=$(server_cpu)
  start=$(now)
  if $wine; then
    wine_run "$child" "$1" "$bytes" </dev/null 2>/dev/null |
      /usr/bin/time -f "%U %S %M" -o "$work/time" cat >"$work/out"
  else
    "$child" "$1" "$bytes" | /usr/bin/time -f "%U %S %M" -o "$work/time" cat >"$work/out"
  fi
  end=$(now)
  $wine && server1=$(server_cpu)
  read -r user sys peak <"$work/time"
  check_raw "$2"
  add_row "$1" "$2" "$(echo "$end - $start" | bc)" "$(echo "$user + $sys" | bc)" "$peak" \
    "$($wine && echo "$server1 - $server0" | bc)"
}

# pipecap.exe under Wine: wall time from its start to its end, its own CPU
# and peak, and the server's CPU.
measure_pipecap() {  # measure_pipecap SHAPE NAME
  local start end server0 server1 user sys peak
  fresh
  server0=$(server_cpu)
  start=$(now)
  wine_timed "$work/pipecap.exe" "$(winpath "$work/out")" "$child" "$1" "$bytes" \
    </dev/null >/dev/null 2>&1 || fail "pipecap failed"
  end=$(now)
  server1=$(server_cpu)
  read -r user sys peak <"$work/time"
  check_raw "$2"
  add_row "$1" "$2" "$(echo "$end - $start" | bc)" "$(echo "$user + $sys" | bc)" "$peak" \
    "$(echo "$server1 - $server0" | bc)"
}

# The program in a fresh folder, its child the flood; with "lines", every
# line a record of its own (StampLines=1).
measure_vorlane() {  # measure_vorlane SHAPE NAME headless|window [lines]
  local start end pid cpu peak server0="" server1="" exe=vorlane command=$child
  fresh
  mkdir "$work/app"
  $wine && exe=Vorlane.exe
  cp "$program" "$work/app/$exe"
  printf '[Set]\r\nCommand=%s\r\nInterval=3600\r\nParameters=%s %s\r\nStampLines=%s\r\n' \
    "$command" "$1" "$bytes" "$([ "${4:-}" = lines ] && echo 1 || echo 0)" >"$work/app/Vorlane.ini"
  $wine && server0=$(server_cpu)
  start=$(now)
  if $wine; then
    wine_exec "$(winpath "$work/app/$exe")" </dev/null >/dev/null 2>&1 &
  elif [ "$3" = window ]; then
    DISPLAY=$display "$work/app/$exe" </dev/null >/dev/null 2>&1 &
  else
    "$work/app/$exe" </dev/null >/dev/null 2>&1 &
  fi
  pid=$!
  pids+=("$pid")
  wait_for "$limit_s" flood_ended || fail "$2: no END-OF-FLOOD in the day file within $limit_s s"
  end=$(now)
  # Wine's loader keeps its process (it executes its preloader in place);
  # what runs there now is Vorlane.exe.
  if $wine && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != "$exe" ]; then
    fail "process $pid is $(cat "/proc/$pid/comm" 2>/dev/null), not $exe"
  fi
  sleep 1  # what the window still does with the last records counts too
  cpu=$(cpu_of "$pid")
  peak=$(peak_of "$pid")
  $wine && server1=$(server_cpu)
  if $wine; then
    kill -KILL "$pid"  # its child has ended; the prefix's server stays up
  else
    kill -TERM "$pid"
  fi
  wait "$pid" 2>/dev/null || true
  "$checker" check "$(day_file)" "$1" "$bytes" || fail "$2: the day file lacks letters of the flood"
  add_row "$1" "$2" "$(echo "$end - $start" | bc)" "$cpu" "$peak" \
    "$($wine && echo "$server1 - $server0" | bc)"
  rm -rf "$work/app"
}

load_before=$(load)
started=$(date -u '+%Y-%m-%d %H:%M')
for round in $(seq "$rounds"); do
  for shape in $shapes; do
    echo "== round $round/$rounds, $shape, $mb MB (load $(load))" >&2
    if $wine; then
      wine_up
      measure_pipecap "$shape" "pipecap.exe (Wine pipe)"
      measure_cat "$shape" "flood.exe | cat > file"
      measure_vorlane "$shape" "Vorlane.exe, window open" window
      measure_vorlane "$shape" "Vorlane.exe, window open, StampLines=1" window lines
    else
      measure_cat "$shape" "child | cat > file"
      measure_vorlane "$shape" "Vorlane, headless" headless
      measure_vorlane "$shape" "Vorlane, window open" window
      measure_vorlane "$shape" "Vorlane, headless, StampLines=1" headless lines
      measure_vorlane "$shape" "Vorlane, window open, StampLines=1" window lines
    fi
  done
done
load_after=$(load)

# The table: medians over the rounds; ratios per round, then their median.
{
  printf '%s\n' "${rows[@]}" | awk -F'\t' -v wine="$wine" -v gb="$gb" -v mb="$mb" \
    -v rounds="$rounds" -v shapes="$shapes" '
    function median(list,   n, v, i, j, t) {
      n = split(list, v, " ")
      for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; --j) {
        t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    function lo(list,   n, v, i, m) { n = split(list, v, " "); m = v[1]
      for (i = 2; i <= n; ++i) if (v[i] + 0 < m + 0) m = v[i]; return m }
    function hi(list,   n, v, i, m) { n = split(list, v, " "); m = v[1]
      for (i = 2; i <= n; ++i) if (v[i] + 0 > m + 0) m = v[i]; return m }
    {
      key = $1 SUBSEP $2
      if (!(key in seen)) { seen[key] = 1; order[$1] = order[$1] SUBSEP $2 }
      wall[key] = wall[key] " " $4; cpu[key] = cpu[key] " " $5
      peak[key] = peak[key] " " $6; server[key] = server[key] " " $7
      w[$1, $2, $3] = $4
      if (index($2, "pipecap") == 1) base[$1, $3] = $4
      if (index($2, "cat") > 0) cat[$1, $3] = $4
    }
    END {
      if (wine == "true") {
        print "| shape | capture | wall s, median (min–max) | ratio to pipecap.exe | ratio to `cat` | own CPU s per GB | peak MB | wine server CPU s per GB |"
        print "|---|---|---:|---:|---:|---:|---:|---:|"
      } else {
        print "| shape | capture | wall s, median (min–max) | ratio to `cat` | own CPU s per GB | peak MB |"
        print "|---|---|---:|---:|---:|---:|"
      }
      ns = split(shapes, s, " ")
      for (i = 1; i <= ns; ++i) {
        nn = split(substr(order[s[i]], 2), names, SUBSEP)
        for (j = 1; j <= nn; ++j) {
          key = s[i] SUBSEP names[j]
          rb = ""; rc = ""
          for (r = 1; r <= rounds; ++r) {
            if ((s[i], r) in base) rb = rb " " base[s[i], r] / w[s[i], names[j], r]
            rc = rc " " cat[s[i], r] / w[s[i], names[j], r]
          }
          name = names[j]; gsub(/\|/, "\\|", name)
          c = median(cpu[key]); p = median(peak[key])
          line = sprintf("| %s | `%s` | %.2f (%.2f–%.2f) |", s[i], name, median(wall[key]),
            lo(wall[key]), hi(wall[key]))
          if (wine == "true") line = line sprintf(" %.2f |", median(rb))
          line = line sprintf(" %.2f | %s | %s |", median(rc),
            c == "-" ? "–" : sprintf("%.2f", c / gb), p == "-" ? "–" : sprintf("%.1f", p / 1024))
          if (wine == "true") line = line sprintf(" %.2f |", median(server[key]) / gb)
          print line
        }
      }
    }' >"$work/table"
  if $wine; then
    echo "Windows twin under Wine ($(wine_run --version 2>/dev/null || echo Wine)), flood of $mb MB," \
      "$rounds rounds, $started UTC, $(nproc) cores, load $load_before before, $load_after after"
  else
    echo "Linux, flood of $mb MB, $rounds rounds, $started UTC, $(nproc) cores, $(uname -r)," \
      "load $load_before before, $load_after after, files in ${VORLANE_BENCH_DIR:-/var/tmp}"
  fi
  echo "(\`bash bench/e2e/gigabyte.sh ${program#"$root"/}\`)"
  echo
  echo "ratio = the baseline's wall time / the row's, per round, median; own CPU = user + system" \
    "of the capturing process alone (not the child); peak = its largest resident set."
  echo
  cat "$work/table"
} | tee "$table"
