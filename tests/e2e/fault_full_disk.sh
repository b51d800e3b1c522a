#!/usr/bin/env bash
# The disk of the program folder fills up while the program runs (a small
# tmpfs, filled to the last byte): the program goes on, the day's file never
# holds a part of a record, and once there is space again records land again.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/fault_lib.bash"
fault_init "$@"
if [ "$(id -u)" != 0 ]; then
  echo "fault_full_disk: skipped (mounting a small file system needs root)"
  exit 77
fi

# The program folder on a file system of its own, a little larger than the
# program.
program_kb=$(( $(stat -c %s "$F_APP/vorlane") / 1024 ))
mv "$F_APP/vorlane" "$F_DIR/vorlane"
mount -t tmpfs -o size=$((program_kb + 512))k vorlane-fault "$F_APP"
F_MOUNTS+=("$F_APP")
cp "$F_DIR/vorlane" "$F_APP/vorlane"

# Each run prints one record of about 1.5 kB, so that a record often fits the
# space left only in part.
work="$F_DIR/work"
mkdir "$work"
phase="$work/phase"
runs="$work/runs"
echo A >"$phase"
ini /bin/sh 0 "-c 'printf \"phase-%s-%01500d-END\\n\" \"\$(cat \"\$0\")\" 0; echo run >>\"\$1\"' $phase $runs"
start_program
wait_for 30 log_has phase-A- || fault_fail "no record landed at the start"

echo B >"$phase"
dd if=/dev/zero of="$F_APP/filler" bs=4k status=none 2>/dev/null || true
n=$(lines_in "$runs")
wait_for 60 at_least $((n + 20)) lines_in "$runs" || fault_fail "the runs stopped on the full disk"
alive
full_size=$(log_text | wc -c)

echo C >"$phase"
n=$(lines_in "$runs")
wait_for 60 at_least $((n + 5)) lines_in "$runs" || fault_fail "the runs stopped on the full disk"
alive
rm -f "$F_APP/filler"
wait_for 30 log_has phase-C- || fault_fail "no record landed once there was space again"
alive
stop_program

check_records
# Every output record is there in full, or not at all.
python3 - "$F_APP" <<'PY' || fault_fail "a record was cut"
import glob, re, sys
whole = re.compile(rb"phase-[ABC]-0{1500}-END\n")
for name in glob.glob(sys.argv[1] + "/[0-9]*-[0-9]*-[0-9]*.txt"):
    for record in open(name, "rb").read().split(b"\r\n"):
        text = record[20:]
        if text.startswith(b"phase-") and not whole.fullmatch(text):
            sys.exit(f"{name}: a part of a record: {text[:40]!r} ... {text[-40:]!r}")
PY
echo "fault_full_disk: passed (the day's file held $full_size bytes when the disk was full)"
