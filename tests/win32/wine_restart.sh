#!/usr/bin/env bash
# wine_restart.sh MARKED.exe WINE_RUNNER...
# The Wine runner starts a test program a second time only when the first
# start left no mark of the program: a marked program that ran, whatever its
# status, is started once; a start that never reached the program (here a
# "program" Wine cannot load, which carries the marker's name but cannot
# write it) is started twice, and the second start is named.
set -euo pipefail
marked=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "wine_restart: $*" >&2; exit 1; }

# lines FILE: how many lines FILE has (each a second start).
lines() { wc -l <"$1"; }

export VORLANE_RESTARTS_FILE=$work/restarts
: >"$VORLANE_RESTARTS_FILE"
status=0
"$@" "$marked" --gtest_list_tests >"$work/listed" 2>"$work/listed.err" || status=$?
[ "$status" = 0 ] || fail "the marked program ended with $status: $(head -c 2000 "$work/listed.err")"
[ -s "$work/listed" ] || fail "the marked program listed no tests"
[ "$(lines "$VORLANE_RESTARTS_FILE")" = 0 ] ||
  fail "a program that ran was started again: $(cat "$VORLANE_RESTARTS_FILE")"

printf 'MZ not a program; it names VORLANE_STARTED_MARKER only\n' >"$work/lost.exe"
status=0
"$@" "$work/lost.exe" >"$work/lost.out" 2>"$work/lost.err" || status=$?
[ "$status" != 0 ] || fail "a start that never ran the program ended with 0"
[ "$(lines "$VORLANE_RESTARTS_FILE")" = 1 ] ||
  fail "the lost start was not made once more, or not named: $(cat "$VORLANE_RESTARTS_FILE")"
grep -qF "lost.exe" "$VORLANE_RESTARTS_FILE" || fail "the second start is not named by its program"
grep -qF "starting it once more" "$work/lost.err" || fail "the second start is not on standard error"
echo "wine_restart: a program that ran is started once, a lost start twice and named"
