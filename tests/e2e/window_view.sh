#!/usr/bin/env bash
# The program with a window, on a private X display: the window is found by
# its title; its view shows the records in the order of the day's file, a
# record of several lines as several lines; a screenshot shows them; text
# typed into the view stays in the view; a window manager's close request
# during the pause ends the program, which runs no further task.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/e2e_lib.bash"
e2e_init "$@"

# One run (an hour's pause after it) writing two lines in one piece.
e2e_ini "$E2E_HELPER" 3600 'hex 6f6e650a74776f0a'
start_display
start_program

wait_for 30 log_has $'one\ntwo' || e2e_fail "the output record is not in the day's file"
wait_for 30 has_window || e2e_fail "no window titled Vorlane"
window=$(window_id)

# The view holds exactly the file's records, in order (the first of them,
# the task line, is sent before the message loop runs).
file=$(day_file)
[ "$(count_in_log $'\t')" = 2 ] || e2e_fail "expected the task line and one output record"
view_matches_file() { [ "$(view_text "$window"; echo .)" = "$(cat "$file"; echo .)" ]; }
wait_for 30 view_matches_file || e2e_fail "the view does not show the file's records: $(view_text "$window" | cat -A)"

# The screenshot shows text in the view: dark pixels on the light view.
screenshot "$E2E_DIR/screen.png"
dark=$(convert "$E2E_DIR/screen.png" -crop 770x461+0+0 -colorspace Gray -threshold 50% -negate \
  -format '%[fx:round(mean*w*h)]' info:)
[ "$dark" -gt 500 ] || e2e_fail "the screenshot shows no text in the view ($dark dark pixels)"

# Typing changes the view only.
xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+End type "typed-by-the-user"
wait_for 30 sh -c "xdotool windowfocus --sync $window key --clearmodifiers ctrl+a ctrl+c >/dev/null 2>&1;
  timeout 5 xclip -o -selection clipboard | grep -q typed-by-the-user" ||
  e2e_fail "typed text did not reach the view"
! log_has "typed-by-the-user" || e2e_fail "typed text reached the day's file"

# Closing during the pause: the program ends; nothing waits for the hour.
wm_close "$window"
wait_for 60 ended "$E2E_VORLANE" || e2e_fail "the program did not end on WM_DELETE_WINDOW"
[ "$(program_exit_status)" = 0 ] || e2e_fail "the program did not end normally"
[ "$(count_in_log 'vorlane_helper hex')" = 1 ] || e2e_fail "a further task ran"
[ -z "$(window_id)" ] || e2e_fail "the window is still there"
echo "window_view: passed"
