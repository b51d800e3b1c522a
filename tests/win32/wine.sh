#!/usr/bin/env bash
# Runs a Windows test program under Wine: wine.sh PROGRAM.exe [ARGS...]
#
# The Wine prefix is the build's own (VORLANE_WINEPREFIX, else wineprefix/ in
# the current build tree), initialised on first use under a lock so that tests
# started side by side do not initialise it twice. VORLANE_WINE_DEBUGGER=keep
# leaves a new prefix with Wine's own crash debugger (for a test of what a
# crash dialog does; give such a prefix a folder of its own).
#
# Windows need an X display, and Wine's desktop process, which outlives each
# program while the prefix's server runs, keeps the display it was started
# on. So the prefix has an Xvfb of its own that lives exactly as long as its
# server, and every program of the prefix uses it, whatever DISPLAY says.
#
# A test program that marks its start (tests/common/started_marker.cpp) and
# whose start Wine lost before it ran (no mark) is started once more, and
# only then; the second start is named on standard error and in
# VORLANE_RESTARTS_FILE when that is set.
set -Eeuo pipefail
# A start that fails before the program runs says where, so that a test's
# empty output is not the only trace of it.
trap 'echo "wine.sh: the start failed at line $LINENO (status $?)" >&2' ERR

if [ -z "${VORLANE_WINEPREFIX:-}" ]; then
  # ctest runs tests from inside the build tree; its top holds CMakeCache.txt.
  dir=$PWD
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" = / ] && dir=$PWD
  VORLANE_WINEPREFIX=$dir/wineprefix
fi
export WINEPREFIX=$VORLANE_WINEPREFIX
# The prefix's server, display and Wine's own processes serve every test of
# the prefix: they do not carry the mark of the test script that happens to
# start them (tests/common/test_lib.bash), so that its end leaves them.
script_tag=${VORLANE_TEST_SCRIPT-}
unset VORLANE_TEST_SCRIPT
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
mkdir -p "$WINEPREFIX"
state=$WINEPREFIX/.vorlane-display  # "pid display" of the prefix's Xvfb

display_alive() {
  local pid display
  read -r pid display 2>/dev/null <"$state" || return 1
  kill -0 "$pid" 2>/dev/null && [ -S "/tmp/.X11-unix/X${display#:}" ]
}

# What is started in the locked part and outlives it must not keep the lock:
# each such command closes descriptor 9.
(
  flock 9
  if ! display_alive; then
    # A server still running is bound to a display that has gone.
    "$wineserver" -k >/dev/null 2>&1 9>&- || true
    number_file=$(mktemp)
    # -noreset: a program that connects while the server resets after its
    # last client has gone is dropped, and cannot open its display.
    setsid Xvfb -noreset -displayfd 7 -screen 0 1280x1024x24 -nolisten tcp 7>"$number_file" \
      </dev/null >/dev/null 2>&1 9>&- &
    xvfb=$!
    for _ in $(seq 200); do [ -s "$number_file" ] && break; sleep 0.05; done
    number=$(tr -dc 0-9 <"$number_file")
    rm -f "$number_file"
    [ -n "$number" ] || { echo "wine.sh: Xvfb did not start" >&2; exit 1; }
    echo "$xvfb :$number" >"$state"
    export DISPLAY=:$number
    if [ ! -f "$WINEPREFIX/.vorlane-ready" ]; then
      timeout 300 "$wine" wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
      timeout 120 "$wineserver" -w 9>&- || true
      touch "$WINEPREFIX/.vorlane-ready"
    fi
    # The server waits a minute for the next program before it ends; the
    # display goes with it.
    "$wineserver" -p60 </dev/null >/dev/null 2>&1 9>&-
    setsid bash -c '"$1" -w; kill "$2"' _ "$wineserver" "$xvfb" </dev/null >/dev/null 2>&1 9>&- &
  fi
  # Windows starts no debugger for a crash in a process whose error mode
  # holds SEM_NOGPFAULTERRORBOX, the mode Vorlane gives its children: the
  # process ends at once with its exception code. Wine 8 neither passes the
  # mode on to a child nor heeds it, and starts winedbg, whose crash dialog
  # waits for someone to close it. So the prefix names no debugger, and a
  # crash under Wine ends as it does on Windows.
  if [ "${VORLANE_WINE_DEBUGGER:-}" != keep ] && [ ! -f "$WINEPREFIX/.vorlane-no-debugger" ]; then
    read -r _ DISPLAY <"$state"
    export DISPLAY
    "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /t REG_SZ /d '' /f </dev/null >/dev/null 2>&1 9>&-
    touch "$WINEPREFIX/.vorlane-no-debugger"
  fi
) 9>"$WINEPREFIX.lock"

# The display of the prefix, as the locked part left it.
read -r _ DISPLAY <"$state" || { echo "wine.sh: no display recorded in $state" >&2; exit 1; }
export DISPLAY
# Wine's own background processes start with the first program and inherit
# its output; started here by a program of no output, they never hold a
# test's output open after its program has ended.
"$wineserver" -p60 </dev/null >/dev/null 2>&1 || true
"$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
[ -z "$script_tag" ] || export VORLANE_TEST_SCRIPT=$script_tag
trap - ERR
if ! grep -qaF VORLANE_STARTED_MARKER "$1" 2>/dev/null; then exec "$wine" "$@"; fi
marker=$(mktemp "${TMPDIR:-/tmp}/vorlane-started.XXXXXX")
export VORLANE_STARTED_MARKER
VORLANE_STARTED_MARKER=Z:$(sed 's|/|\\|g' <<<"$marker")
rm -f "$marker"
status=0
"$wine" "$@" || status=$?
if [ ! -e "$marker" ]; then
  echo "wine.sh: Wine lost the start of $* (status $status, no mark of the program); starting it once more" >&2
  [ -z "${VORLANE_RESTARTS_FILE:-}" ] || echo "$* (first status $status)" >>"$VORLANE_RESTARTS_FILE"
  status=0
  "$wine" "$@" || status=$?
fi
rm -f "$marker"
exit "$status"
