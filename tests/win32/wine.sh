#!/usr/bin/env bash
# Runs a Windows test program under Wine: wine.sh PROGRAM.exe [ARGS...]
#
# The Wine prefix is the build's own (VORLANE_WINEPREFIX, else wineprefix/ in
# the current build tree), initialised on first use under a lock so that tests
# started side by side do not initialise it twice. Windows need an X display:
# without DISPLAY the program runs under its own Xvfb.
set -euo pipefail

if [ -z "${VORLANE_WINEPREFIX:-}" ]; then
  # ctest runs tests from inside the build tree; its top holds CMakeCache.txt.
  dir=$PWD
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" = / ] && dir=$PWD
  VORLANE_WINEPREFIX=$dir/wineprefix
fi
export WINEPREFIX=$VORLANE_WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/.vorlane-ready" ]; then
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.vorlane-ready" ]; then
      timeout 300 "$wine" wineboot -i >/dev/null 2>&1 || true
      timeout 120 "$wineserver" -w || true
      touch "$WINEPREFIX/.vorlane-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

# A server that outlives each program keeps the next start quick. Wine's own
# background processes start with the first program and inherit its output;
# started here by a program of no output, they never hold a test's output
# open after its program has ended.
"$wineserver" -p60 >/dev/null 2>&1 || true
"$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
exec "$wine" "$@"
