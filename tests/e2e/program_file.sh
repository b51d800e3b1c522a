#!/usr/bin/env bash
# The program is one file: it links only system libraries, and a copy of it
# alone in any folder works, started by path, by a relative path, through
# PATH under another file name, from a folder with blanks and non-ASCII
# letters in its path and from another working directory: its settings and
# logs are those of its own folder. It reads the time through the C library,
# so a different TZ and libfaketime apply to it.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"
unset DISPLAY WAYLAND_DISPLAY

# -- Only system libraries, found without a search path of our own.
! readelf -d "$E2E_PROGRAM" | grep -qE '\((RPATH|RUNPATH)\)' || e2e_fail "the program carries a library search path"
libraries=$(ldd "$E2E_PROGRAM")
! grep -q "not found" <<<"$libraries" || e2e_fail "a library is missing: $libraries"
while read -r line; do
  path=$(awk '{ for (i = 1; i <= NF; ++i) if ($i ~ /^\//) { print $i; exit } }' <<<"$line")
  [ -z "$path" ] && continue  # the kernel's vDSO
  case "$path" in
    /lib/* | /lib64/* | /usr/lib/* | /usr/lib64/*) ;;
    *) e2e_fail "not a system library: $line" ;;
  esac
done <<<"$libraries"

# -- Copies in a folder with blanks and non-ASCII letters, started in three ways.
folder="$E2E_DIR/with blank/ünï 文件"
mkdir -p "$folder" "$E2E_DIR/elsewhere"
cp "$E2E_PROGRAM" "$folder/vorlane"
cp "$E2E_PROGRAM" "$folder/Vorlane Copy"

# run_case NAME COMMAND...: runs COMMAND (which starts a copy) from the folder
# "elsewhere"; the copy must log NAME's output next to itself.
run_case() {
  local name=$1
  shift
  rm -f "$folder"/*.txt
  E2E_APP=$folder e2e_ini "$E2E_HELPER" 3600 "out ran-$name"
  (cd "$E2E_DIR/elsewhere" && exec "$@" >"$E2E_DIR/stdout.txt" 2>"$E2E_DIR/stderr.txt") &
  E2E_VORLANE=$!
  E2E_PIDS+=("$E2E_VORLANE")
  E2E_APP=$folder wait_for 30 log_has "ran-$name" || E2E_APP=$folder e2e_fail "$name: no record next to the program"
  grep -qF "ran-$name" "$E2E_DIR/stdout.txt" || e2e_fail "$name: no record on standard output"
  kill -TERM "$E2E_VORLANE"
  wait_for 60 ended "$E2E_VORLANE" || e2e_fail "$name: SIGTERM did not end the program"
  [ "$(program_exit_status)" = 0 ] || e2e_fail "$name: the program did not end normally"
  [ -z "$(ls "$E2E_DIR/elsewhere")" ] || e2e_fail "$name: files in the working directory"
}

run_case by-path "$folder/vorlane"
run_case by-relative-path "../with blank/ünï 文件/vorlane"
run_case through-path env PATH="$folder:$PATH" "Vorlane Copy"

# -- The clock of the C library: libfaketime moves it to a year's last seconds.
faketime=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
[ -f "$faketime" ] || e2e_fail "libfaketime is not installed"
rm -f "$folder"/*.txt
E2E_APP=$folder e2e_ini "$E2E_HELPER" 1 "out tick"
# A build with AddressSanitizer needs its runtime loaded first.
preload=$(ldd "$E2E_PROGRAM" | awk '/libasan/ { print $3 ":" }')$faketime
(cd "$E2E_DIR/elsewhere" && exec env LD_PRELOAD="$preload" FAKETIME="@2030-12-31 23:59:57" \
  FAKETIME_DONT_FAKE_MONOTONIC=1 "$folder/vorlane" >/dev/null 2>&1) &
E2E_VORLANE=$!
E2E_PIDS+=("$E2E_VORLANE")
wait_for 60 test -f "$folder/2031-01-01.txt" || E2E_APP=$folder e2e_fail "no file for the new year"
kill -TERM "$E2E_VORLANE"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "SIGTERM did not end the program"
grep -q "^2030-12-31 23:59:5[789]"$'\t' "$folder/2030-12-31.txt" || e2e_fail "no record of the old year's last seconds"
grep -q "^2031-01-01 00:00:0[0-9]"$'\t' "$folder/2031-01-01.txt" || e2e_fail "no record of the new year's first seconds"
! grep -qv "^2030-12-31 " "$folder/2030-12-31.txt" || e2e_fail "a record of another day in the old year's file"

# -- TZ: 26 hours apart, so the two days always differ.
for zone in ZZZ-14 ZZZ+12; do
  rm -f "$folder"/*.txt
  before=$(TZ=$zone date +%F)
  (cd "$E2E_DIR/elsewhere" && exec env TZ="$zone" "$folder/vorlane" >/dev/null 2>&1) &
  E2E_VORLANE=$!
  E2E_PIDS+=("$E2E_VORLANE")
  E2E_APP=$folder wait_for 30 log_has "tick" || e2e_fail "TZ=$zone: no record"
  after=$(TZ=$zone date +%F)
  kill -TERM "$E2E_VORLANE"
  wait_for 60 ended "$E2E_VORLANE" || e2e_fail "SIGTERM did not end the program"
  [ -f "$folder/$before.txt" ] || [ -f "$folder/$after.txt" ] ||
    e2e_fail "TZ=$zone: no file for the zone's day $before: $(ls "$folder")"
done
echo "program_file: passed"
