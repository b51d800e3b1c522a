#!/usr/bin/env bash
# A long run: 100,000 records and more, from ten runs that each flood 24 MB in
# 2400-byte blocks and then quiet runs. Memory after the first flood and at
# the end is the same within a few MB, the peak stays bounded, descriptors do
# not grow, and every byte lands, in order.
#
# The first measure is taken once the first flood has ended: what the first
# flood makes the program take (the log queue's blocks, the threads' malloc
# arenas) depends on how far the writer fell behind, which the machine's load
# decides, and is not growth. Nine more floods must not add to it. With
# Interval=0 a quiet run's pipe is open now and then, so the descriptors are
# the fewest of several looks.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/fault_lib.bash"
fault_init "$@"
F_STDOUT=/dev/null  # the same 240 MB again; the day's file is what is checked

runs="$F_DIR/runs"
: >"$runs"
ini /bin/sh 0 "-c '[ \$(wc -l <\"\$1\") -lt 10 ] && \"\$0\" flood 24000000 blocks; echo run >>\"\$1\"' $F_HELPER $runs"
fewest_fds() {
  local fewest=1000000 count i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    count=$(fd_count "$F_VORLANE")
    [ "$count" -lt "$fewest" ] && fewest=$count
    sleep 0.01
  done
  echo "$fewest"
}

start_program
wait_for 30 at_least 1 task_lines || fault_fail "no task line at the start"
wait_for 600 at_least 1 lines_in "$runs" || fault_fail "the first flood did not end"
rss_start=$(rss_kb "$F_VORLANE")
fds_start=$(fewest_fds)

wait_for 600 at_least 12 lines_in "$runs" || fault_fail "the ten floods did not end"
alive
rss_end=$(rss_kb "$F_VORLANE")
fds_end=$(fewest_fds)
peak=$(peak_kb "$F_VORLANE")
stop_program

echo "memory: $rss_start kB after the first flood, $rss_end kB at the end, $peak kB at the peak;" \
  "descriptors: $fds_start, then $fds_end"
if sanitized; then
  echo "memory bounds not checked: the program is built with a sanitizer"
else
  [ "$rss_end" -le $((rss_start + 8192)) ] || fault_fail "memory grew from $rss_start kB after the first flood to $rss_end kB"
  [ "$peak" -lt 65536 ] || fault_fail "memory peaked at $peak kB"
fi
[ "$fds_end" -le "$fds_start" ] || fault_fail "descriptors grew from $fds_start to $fds_end"

check_records
python3 - "$F_APP" <<'PY' || fault_fail "the floods did not land whole and in order"
import glob, sys
block = bytes(ord("a") + i % 26 for i in range(2399)) + b"\n"
task = "执行任务".encode()
count = 0
out = bytearray()
for name in sorted(glob.glob(sys.argv[1] + "/[0-9]*-[0-9]*-[0-9]*.txt")):
    for record in open(name, "rb").read().split(b"\r\n")[:-1]:
        if not record[20:].startswith(task):
            out += record[20:]
            count += 1
if count < 100000:
    sys.exit(f"only {count} records")
if out != block * 100000:
    sys.exit(f"{len(out)} bytes of output, not the 240,000,000 written")
print(f"{count} records of output")
PY
echo "fault_long_run: passed"
