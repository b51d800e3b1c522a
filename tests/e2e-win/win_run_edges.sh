#!/usr/bin/env bash
# The edges of a real set-up for the Windows program under Wine, started
# from another working folder than its own, under ANSI code page 1252:
#   win_run_edges.sh Vorlane.exe vorlane_helper.exe close_window.exe WINE_RUNNER...
# A batch file named by its bare name beside the program runs (cmd.exe
# alone would look for it in the working folder only); what a run leaves
# running is recorded after the run has ended, and at the close a drainer
# takes it over.
source "$(dirname "$0")/win_lib.bash"
win_init win_run_edges "$@"

# Started from the caller's working folder, never the program's own.
start_program() {
  env LC_ALL=en_US.UTF-8 "${wine[@]}" "$1/Vorlane.exe" >/dev/null 2>&1 &
  pid=$!
  pids+=("$pid")
}
close_program() {  # close_program NAME DIR
  "${wine[@]}" "$closer" Vorlane "$(winpath "$2/Vorlane.exe")" 30 ||
    fail "$1: no window titled Vorlane of this program"
  wait_for 20 eval '! kill -0 "$pid" 2>/dev/null' || fail "$1: the program did not end after WM_CLOSE"
}

name=batch
dir=$work/$name
new_folder "$name"
printf '@echo off\r\necho the batch file ran\r\n' >"$dir/job.bat"
printf '[Set]\r\nCommand=job.bat\r\nInterval=3600\r\nParameters=\r\n' >"$dir/Vorlane.ini"
start_program "$dir"
wait_for 60 eval 'has "$dir" "the batch file ran"' ||
  fail "$name: job.bat beside the program did not run: $(cat -A "$(day_file "$dir")" 2>/dev/null | head -c 600)"
close_program "$name" "$dir"
echo "win_run_edges: $name: a batch file beside the program runs from another working folder"

name=leftovers
dir=$work/$name
new_folder "$name"
printf '[Set]\r\nCommand="%s"\r\nInterval=3600\r\nParameters=out early grandchild "%s" late-1 grandchild "%s" late-2\r\n' \
  "$(winpath "$dir/vorlane_helper.exe")" "$(winpath "$dir/go-1")" "$(winpath "$dir/go-2")" >"$dir/Vorlane.ini"
start_program "$dir"
wait_for 60 eval 'has "$dir" early' || fail "$name: the run did not start"
# The run has ended; its grandchildren write on.
: >"$dir/go-1"
wait_for 60 eval 'has "$dir" late-1' || fail "$name: what the run left running is not recorded"
close_program "$name" "$dir"
: >"$dir/go-2"
wait_for 60 eval 'has "$dir" late-2' || fail "$name: what it wrote after the close is not recorded"
wait_for 60 eval '[ ! -e "$dir/go-2" ]' || fail "$name: the grandchild did not finish"
echo "win_run_edges: $name: what a run left running is recorded, also after the close"
echo "win_run_edges: passed"
