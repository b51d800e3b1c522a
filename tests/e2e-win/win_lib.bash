# Shared parts of the end-to-end scripts of the Windows program under Wine:
# the arguments, a temporary work folder removed at the end together with
# what was started from it, and waiting for events with generous time-outs.
# Sourced, never run alone: a script calls win_init NAME "$@" first (its
# arguments: Vorlane.exe, vorlane_helper.exe, close_window.exe and the Wine
# runner with its arguments).

set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/test_lib.bash"

win_init() {
  WIN_NAME=$1
  program=$2 helper=$3 closer=$4
  shift 4
  wine=("$@")
  tag_processes
  work=$(mktemp -d)
  pids=()
  trap win_cleanup EXIT
}

win_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # What a failed case left running of the work folder.
  pkill -KILL -f -- "$(sed 's|/|\\\\|g' <<<"$work")" 2>/dev/null || true
  # And whatever else of this script still runs; the prefix's own processes
  # carry no mark of it (tests/win32/wine.sh).
  end_tagged
  rm -rf "$work"
}

# fail WORDS: the failure, with the state of every process started through
# the Wine runner ($pids: still running, or its exit status), what holds the
# work folder and what of this script still runs.
fail() {
  echo "$WIN_NAME: $*" >&2
  local started
  for started in "${pids[@]}"; do report_program "$started" "" ""; done
  report_program "" "" "$work"
  exit 1
}
winpath() { sed 's|/|\\|g; s|^|Z:|' <<<"$1"; }

# win_drainers_of DIR: "pid command line" of the drainers of the program in
# folder DIR, found by their command lines (Wine's processes all run the
# same loader).
win_drainers_of() {
  pgrep -af -- '--drain-handed-output' | grep -aF -- "$(winpath "$1")" || true
}

# has DIR TEXT: the day's file in DIR holds TEXT somewhere.
has() { local file; file=$(day_file "$1") && [ -n "$file" ] && grep -aqF -- "$2" "$file"; }

# has_record DIR TEXT: the day's file in DIR has a record of exactly TEXT.
has_record() {
  local file
  file=$(day_file "$1") && [ -n "$file" ] && grep -aq $'\t'"$2"$'\r$' "$file"
}

# new_folder NAME: a program folder $work/NAME with Vorlane.exe and the helper.
new_folder() {
  mkdir -p "$work/$1"
  cp "$program" "$work/$1/Vorlane.exe"
  cp "$helper" "$work/$1/vorlane_helper.exe"
}
