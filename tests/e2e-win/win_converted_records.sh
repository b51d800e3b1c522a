#!/usr/bin/env bash
# Output in another code page than the ANSI one (OutputCodePage) reaches the
# Windows program's day's file converted, in records of at most 2400 bytes
# even where the conversion makes a piece longer, each cut between two
# characters of the ANSI code page; together they are the whole output:
#   win_converted_records.sh Vorlane.exe vorlane_helper.exe close_window.exe WINE_RUNNER...
# Console output in OEM code page 437 under the ANSI code page 936 (a box
# corner, one byte, is two of GBK), and in 850 under 1252 (one byte each:
# 2400 bytes stay one record). The helper writes each piece in one write.
source "$(dirname "$0")/win_lib.bash"
win_init win_converted_records "$@"
check=$(dirname "$0")/../e2e/record_texts.py

# run_case NAME LOCALE CODE_PAGE COMMAND PARAMETERS: one run of COMMAND
# with PARAMETERS (bytes in the ANSI code page), until its end record, then
# the window's close; the day's file is in $work/NAME.
run_case() {
  local name=$1 locale=$2 codepage=$3 command=$4 parameters=$5
  local dir=$work/$name
  printf '[Set]\r\nCommand=%s\r\nInterval=3600\r\nParameters=%s\r\nOutputCodePage=%s\r\nLogExit=1\r\n' \
    "$command" "$parameters" "$codepage" >"$dir/Vorlane.ini"
  LC_ALL=$locale "${wine[@]}" "$dir/Vorlane.exe" >/dev/null 2>&1 &
  local pid=$!
  pids+=("$pid")
  wait_for 60 eval 'has "$dir" "exit code 0, "' || fail "$name: the run's end record did not come"
  "${wine[@]}" "$closer" Vorlane "$(winpath "$dir/Vorlane.exe")" 30 ||
    fail "$name: no window titled Vorlane of this program"
  wait_for 60 eval '! kill -0 "$pid" 2>/dev/null' || fail "$name: the program did not end after WM_CLOSE"
}

# converted_case NAME LOCALE CODE_PAGE "HELPER STEPS" EXPECTED_PY [DONE]: one
# run that writes STEPS and then "done" (the helper's step DONE, "out done"
# unless given); its output's records must be EXPECTED_PY (see
# record_texts.py).
converted_case() {
  local name=$1 locale=$2 codepage=$3 steps=$4 expected=$5 done=${6:-out done}
  new_folder "$name"
  run_case "$name" "$locale" "$codepage" "\"$(winpath "$work/$name/vorlane_helper.exe")\"" "$steps $done"
  python3 "$check" "$(day_file "$work/$name")" "$expected" || fail "$name: the records differ"
  echo "win_converted_records: $name: as expected"
}

# ─ is C4 in code page 437 and A9 A4 in GBK: "x───" becomes 7 bytes, and the
# cut after 342 of them and "x──" would fall inside the next ─.
converted_case oem437_into_gbk zh_CN.UTF-8 437 'repeat 2400 c4 sleep 200 repeat 2400 78c4c4c4' "[
  b'\\xa9\\xa4' * 1200, b'\\xa9\\xa4' * 1200,
  b'x\\xa9\\xa4\\xa9\\xa4\\xa9\\xa4' * 342 + b'x\\xa9\\xa4\\xa9\\xa4',
  b'\\xa9\\xa4' + b'x\\xa9\\xa4\\xa9\\xa4\\xa9\\xa4' * 257,
  b'done']"
# ü is 81 in code page 850 and FC in 1252.
converted_case oem850_into_1252 en_US.UTF-8 850 'repeat 2400 81' "[b'\\xfc' * 2400, b'done']"
# UTF-16: what PowerShell's Out-File writes (a byte-order mark FF FE, then
# UTF-16LE with CR LF) loses its mark and reaches code page 1252; UTF-16BE
# with its mark reaches 936 (啊 is B0 A1 in GBK). "done" is UTF-16 too.
converted_case out_file_into_1252 en_US.UTF-8 1200 \
  'hex fffe47007200fc00df0065000d000a00 sleep 300' "[b'Gr\\xfc\\xdfe\\r\\n', b'done']" \
  'hex 64006f006e006500'
converted_case utf16be_into_gbk zh_CN.UTF-8 1201 \
  'hex feff554a0041000d000a sleep 300 hex feff0042 sleep 300' \
  "[b'\\xb0\\xa1A\\r\\n', b'?B', b'done']" 'hex 0064006f006e0065'
# Wine's cmd with /u writes UTF-16LE, without a mark: its echo reaches the
# file in code page 1252, without a 0 byte.
new_folder cmd_u
run_case cmd_u en_US.UTF-8 1200 cmd $'/u /c echo Gr\xfc\xdfe'
python3 -c 'import sys; data = open(sys.argv[1], "rb").read()
sys.exit(0 if b"\tGr\xfc\xdfe\r\n" in data and b"\0" not in data else repr(data))' \
  "$(day_file "$work/cmd_u")" || fail "cmd_u: not the echo's one record, or a 0 byte in the file"
echo "win_converted_records: cmd_u: as expected"
# A run in UTF-16LE that the close hands over before it has written anything:
# its drainer drops the mark its output begins with.
new_folder handed
dir=$work/handed
printf '[Set]\r\nCommand="%s"\r\nInterval=3600\r\nParameters=wait-file %s hex fffe61006600740065007200\r\nOutputCodePage=1200\r\nLogExit=1\r\n' \
  "$(winpath "$dir/vorlane_helper.exe")" "$(winpath "$dir/go")" >"$dir/Vorlane.ini"
LC_ALL=en_US.UTF-8 "${wine[@]}" "$dir/Vorlane.exe" >/dev/null 2>&1 &
pid=$!
pids+=("$pid")
wait_for 60 eval 'has "$dir" wait-file' || fail "handed: the task line did not come"
"${wine[@]}" "$closer" Vorlane "$(winpath "$dir/Vorlane.exe")" 30 ||
  fail "handed: no window titled Vorlane of this program"
wait_for 60 eval '! kill -0 "$pid" 2>/dev/null' || fail "handed: the program did not end after WM_CLOSE"
wait_for 30 eval '[ -n "$(win_drainers_of "$dir")" ]' || fail "handed: no drainer took the command over"
: >"$dir/go"
wait_for 60 eval 'has "$dir" "exit code 0, "' || fail "handed: the drainer's end record did not come"
wait_for 60 eval '[ -z "$(win_drainers_of "$dir")" ]' || fail "handed: the drainer did not end with the command"
python3 "$check" "$(day_file "$dir")" "[b'after']" || fail "handed: the records differ"
echo "win_converted_records: handed: as expected"
echo "win_converted_records: passed"
