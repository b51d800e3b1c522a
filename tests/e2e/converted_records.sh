#!/usr/bin/env bash
# Output in another code page than the locale's (OutputCodePage) reaches the
# day's file converted, in records of at most 2400 bytes even where the
# conversion makes a piece longer, each cut between two characters of the
# file's code page; together they are the whole output:
#   converted_records.sh PROGRAM HELPER
# GBK output under a UTF-8 locale (two bytes become three), and Latin-1
# output under a GBK locale (é becomes two bytes), headless, the real child
# writing each piece of 2400 bytes in one write.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"

# converted_case NAME LOCALE CODE_PAGE "HELPER STEPS" EXPECTED_PY [DONE]:
# runs one command that writes STEPS and then "done" (the helper's step DONE,
# "out done" unless given), and checks the records of its output (between
# the task line and the end record) against EXPECTED_PY, a Python list of
# byte strings (the records' texts in the locale's code page, "done" last;
# see record_texts.py).
converted_case() {
  local name=$1 locale=$2 codepage=$3 steps=$4 expected=$5 done=${6:-out done}
  rm -f "$E2E_APP"/*.txt
  printf '[Set]\r\nCommand=%s\r\nInterval=3600\r\nParameters=%s %s\r\nOutputCodePage=%s\r\nLogExit=1\r\n' \
    "$E2E_HELPER" "$steps" "$done" "$codepage" >"$E2E_APP/Vorlane.ini"
  start_program -u DISPLAY LC_ALL="$locale"
  wait_for 60 log_has 'exit code 0, ' || e2e_fail "$name: the run's end record did not come"
  kill -TERM "$E2E_VORLANE"
  ends_its_own_way "$name: after SIGTERM"
  "$E2E_PYTHON" "$(dirname "$0")/record_texts.py" "$(day_file)" "$expected" ||
    e2e_fail "$name: the records differ"
  echo "converted_records: $name: as expected"
}

# 啊 is B0 A1 in GBK and E5 95 8A in UTF-8. 1200 of them are 3600 bytes of
# UTF-8; "x啊啊" is 7, and the cut after 342 of them and "x啊" would fall
# inside the next 啊. 800 of them are exactly 2400 bytes.
converted_case gbk_into_utf8 C.UTF-8 936 \
  'repeat 2400 b0a1 sleep 200 repeat 2400 78b0a1b0a1 sleep 200 repeat 1600 b0a1' "[
  '啊'.encode() * 800, '啊'.encode() * 400,
  'x啊啊'.encode() * 342 + 'x啊'.encode(), '啊'.encode() + 'x啊啊'.encode() * 137,
  '啊'.encode() * 800,
  b'done']"

# é is E9 in code page 1252 and A8 A6 in GBK: "xééé" becomes 7 bytes.
converted_case latin1_into_gbk zh_CN.GBK 1252 \
  'repeat 2400 e9 sleep 200 repeat 2400 78e9e9e9' "[
  b'\\xa8\\xa6' * 1200, b'\\xa8\\xa6' * 1200,
  b'x\\xa8\\xa6\\xa8\\xa6\\xa8\\xa6' * 342 + b'x\\xa8\\xa6\\xa8\\xa6',
  b'\\xa8\\xa6' + b'x\\xa8\\xa6\\xa8\\xa6\\xa8\\xa6' * 257,
  b'done']"
# UTF-16 (1200 little-endian, 1201 big-endian) into UTF-8: "done" is
# written in UTF-16 too. A run's output that begins with a byte-order mark,
# as PowerShell's Out-File writes it, loses it; a later mark is a character
# (U+FEFF, EF BB BF in UTF-8). Each sleep ends a record.
done_le='hex 64006f006e006500'
converted_case utf16le_mark_into_utf8 C.UTF-8 1200 \
  'hex fffe47007200fc00df0065000d000a00 sleep 300 hex fffe6100 sleep 300' \
  "['Grüße\\r\\n'.encode(), '\\ufeffa'.encode(), b'done']" "$done_le"
converted_case utf16be_into_utf8 C.UTF-8 1201 \
  'hex 0047007200fc00df0065000d000a sleep 300' "['Grüße\\r\\n'.encode(), b'done']" \
  'hex 0064006f006e0065'
# An odd byte waits for its other half in the next read; a surrogate half
# of no pair becomes U+FFFD.
converted_case utf16le_odd_reads C.UTF-8 1200 \
  'hex 410042 sleep 300 hex 00 sleep 300 hex 3dd84300 sleep 300' \
  "[b'A', b'B', '\\ufffdC'.encode(), b'done']" "$done_le"
# 啊 (4A 55) and U+1F600 (3D D8 00 DE), 2 and 4 bytes of UTF-16, are 3 and
# 4 of UTF-8. After 1199 啊 the pair would cross the piece's border at 2400
# bytes: the piece ends before it (and is 3597 bytes of UTF-8, two
# records). "啊😀" 400 times is 2400 bytes of UTF-16 and 2800 of UTF-8, where
# the 343rd pair would cross the record's border at 2400.
converted_case utf16le_pairs_at_borders C.UTF-8 1200 \
  'repeat 2398 4a55 hex 3dd800de4a55 sleep 300 repeat 2400 4a553dd800de sleep 300' "[
  '啊'.encode() * 800, '啊'.encode() * 399, '😀啊'.encode(),
  '啊😀'.encode() * 342 + '啊'.encode(), '😀'.encode() + '啊😀'.encode() * 57,
  b'done']" "$done_le"
# handed_case NAME "STEPS" SEEN EXPECTED_PY: a run in UTF-16LE that writes
# STEPS, then, once the program has closed on SIGTERM (after the day's file
# has SEEN), a mark and "after"; the drainer records that. The mark is
# dropped only where nothing of the run's output came before it.
handed_case() {
  local name=$1 steps=$2 seen=$3 expected=$4
  rm -f "$E2E_APP"/*.txt "$E2E_DIR/closed"
  printf '[Set]\r\nCommand=%s\r\nInterval=3600\r\nParameters=%s wait-file %s hex fffe61006600740065007200\r\nOutputCodePage=1200\r\nLogExit=1\r\n' \
    "$E2E_HELPER" "$steps" "$E2E_DIR/closed" >"$E2E_APP/Vorlane.ini"
  start_program -u DISPLAY LC_ALL=C.UTF-8
  wait_for 60 log_has "$seen" || e2e_fail "$name: no \"$seen\" in the day's file"
  kill -TERM "$E2E_VORLANE"
  ends_its_own_way "$name: after SIGTERM"
  touch "$E2E_DIR/closed"
  wait_for 60 log_has 'exit code not known' || e2e_fail "$name: the drainer's end record did not come"
  wait_for 60 eval '[ -z "$(drainers_of_folder)" ]' || e2e_fail "$name: the drainer did not end"
  "$E2E_PYTHON" "$(dirname "$0")/record_texts.py" "$(day_file)" "$expected" ||
    e2e_fail "$name: the records differ"
  echo "converted_records: $name: as expected"
}
handed_case utf16_handed_before_output '' '执行任务' "[b'after']"
handed_case utf16_handed_midway 'hex fffe6200650066006f0072006500' $'\tbefore\r' \
  "[b'before', '\\ufeffafter'.encode()]"
echo "converted_records: passed"
