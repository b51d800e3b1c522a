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

# converted_case NAME LOCALE CODE_PAGE "HELPER STEPS" EXPECTED_PY: runs one
# command that writes STEPS and then "done", and checks the records of its
# output (between the task line and the end record) against EXPECTED_PY, a
# Python list of byte strings (the records' texts in the locale's code page,
# "done" last; see record_texts.py).
converted_case() {
  local name=$1 locale=$2 codepage=$3 steps=$4 expected=$5
  rm -f "$E2E_APP"/*.txt
  printf '[Set]\r\nCommand=%s\r\nInterval=3600\r\nParameters=%s out done\r\nOutputCodePage=%s\r\nLogExit=1\r\n' \
    "$E2E_HELPER" "$steps" "$codepage" >"$E2E_APP/Vorlane.ini"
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
echo "converted_records: passed"
