#!/usr/bin/env bash
# Children that misbehave, one program run each: the program goes on, and
# every byte the child wrote before it ended reaches the day's file unchanged.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/fault_lib.bash"
fault_init "$@"
h="$F_HELPER"
side="$F_DIR/side"
mkdir "$side"

# 50 MB in one line without a line break: all of it lands, in order, and the
# program does not hold the line in memory.
fresh_run "$h" 3600 "fill 52428800 y hex $(hexof END-OF-LONG)"
wait_for 300 log_has END-OF-LONG || fault_fail "the long line did not land"
alive
cmp -s <(output_text) <(head -c 52428800 /dev/zero | tr '\0' y; printf END-OF-LONG) ||
  fault_fail "the long line did not land unchanged"
peak=$(peak_kb "$F_VORLANE")
sanitized || [ "$peak" -lt 65536 ] || fault_fail "the program grew to $peak kB for one long line"

# Bytes that are no text: invalid UTF-8, a 0 byte, a character cut off at the
# child's end.
fresh_run "$h" 3600 "hex fffe80c32800410a hex e4b8 touch $side/bytes"
wait_for 30 test -e "$side/bytes" || fault_fail "the child did not run"
wait_for 30 eval '[ "$(output_text | od -An -tx1 | tr -d " \n")" = fffe80c32800410ae4b8 ]' ||
  fault_fail "invalid bytes did not land unchanged: $(output_text | od -An -tx1)"
alive

# A child that closes its stdout and goes on running: the run ends when the
# child ends, not at the end of its output, and the program does not spin
# while it waits.
fresh_run "$h" 0 "hex $(hexof before-close) close-stdout sleep 2000 touch $side/closed-ended"
wait_for 30 log_has before-close || fault_fail "the output before the close did not land"
ticks=$(cpu_ticks "$F_VORLANE")
start=$SECONDS
wait_for 60 at_least 2 task_lines || fault_fail "no run followed the child that closed its stdout"
test -e "$side/closed-ended" || fault_fail "the run ended before its child"
used=$(($(cpu_ticks "$F_VORLANE") - ticks))
hz=$(getconf CLK_TCK)
[ "$used" -lt $(((SECONDS - start + 2) * hz / 2)) ] ||
  fault_fail "the program used $used ticks while the child ran without its stdout"
alive

# A child that ends by a signal: its output lands, the runs go on.
fresh_run "$h" 0 "hex $(hexof before-kill) kill 9"
wait_for 30 at_least 3 task_lines || fault_fail "the runs stopped after a child ended by a signal"
wait_for 30 at_least 2 log_count before-kill || fault_fail "the output of a killed child was lost"
alive

# A child that starts 100 grandchildren, which outlive it holding its stdout:
# the runs go on, and the program keeps neither descriptors nor zombies.
fresh_run "$h" 1 "spawn 100 300 grand hex $(hexof parent-done)"
wait_for 60 at_least 2 task_lines || fault_fail "no second run after the grandchildren"
fds=$(fewest_fds "$F_VORLANE")
wait_for 60 at_least 5 task_lines || fault_fail "the runs stopped after the grandchildren"
wait_for 30 at_least 4 log_count parent-done || fault_fail "the child's own output was lost"
alive
fds_end=$(fewest_fds "$F_VORLANE")
[ "$fds_end" -le "$fds" ] || fault_fail "descriptors grew from $fds to $fds_end"
zombies=$(ps -o stat= --ppid "$F_VORLANE" | grep -c '^Z' || true)
[ "$zombies" -le 1 ] || fault_fail "$zombies children of the program were not reaped"
stop_program
check_records
echo "fault_children: passed"
