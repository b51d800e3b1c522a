#!/usr/bin/env bash
# KeepDays in the settings: when the program creates the day's file, the day
# files of the days past keeping go; look-alike names and a folder named like
# a day file stay, and nothing is deleted without the key.
#
# Arguments: the program, the helper child.
source "$(dirname "$0")/fault_lib.bash"
fault_init "$@"

# Day files 1 to 10 days old, a look-alike name, a folder named like a day
# file; none of today's or tomorrow's (the test may cross midnight).
plant() {
  local k
  for k in 1 2 3 10; do echo old >"$F_APP/$(date -d "-$k days" +%F).txt"; done
  echo old >"$F_APP/2020-02-30.txt"
  echo old >"$F_APP/$(date -d '-10 days' +%F).txt.bak"
  mkdir -p "$F_APP/$(date -d '-20 days' +%F).txt"
}

# remaining_as_expected KEEP: the day files left are those of the last KEEP
# days counted from the day's file the program created (0: all of them);
# every other name is still there.
remaining_as_expected() {
  python3 - "$F_APP" "$1" <<'PY' || fault_fail "the files left are not the expected ones"
import datetime, os, re, sys
folder, keep = sys.argv[1], int(sys.argv[2])
names = set(os.listdir(folder))
day = re.compile(r"^(\d{4})-(\d\d)-(\d\d)\.txt$")
def date_of(name):
    m = day.match(name)
    if not m or not os.path.isfile(os.path.join(folder, name)):
        return None
    try:
        return datetime.date(*map(int, m.groups()))
    except ValueError:
        return None
created = [n for n in names if date_of(n) and open(os.path.join(folder, n), "rb").read() != b"old\n"]
if len(created) != 1:
    sys.exit(f"not one day's file written by the program: {sorted(names)}")
newest = date_of(created[0])
today = datetime.date.today()
for k in (1, 2, 3, 10):
    planted = today - datetime.timedelta(days=k)
    name = planted.isoformat() + ".txt"
    gone = keep > 0 and (newest - planted).days >= keep
    if (name in names) == gone:
        sys.exit(f"{name}: {'still there' if gone else 'deleted'}; folder: {sorted(names)}")
for name in ("2020-02-30.txt", (today - datetime.timedelta(days=10)).isoformat() + ".txt.bak",
             (today - datetime.timedelta(days=20)).isoformat() + ".txt"):
    if name not in names:
        sys.exit(f"{name} was deleted")
PY
}

run_with() {  # run_with KEEPDAYS-LINE
  rm -rf "${F_APP:?}"/*.txt "$F_APP"/*.bak
  plant
  ini /bin/echo 3600 keep-days-run
  [ -z "$1" ] || printf '%s\r\n' "$1" >>"$F_APP/Vorlane.ini"
  start_program
  wait_for 30 log_has keep-days-run || fault_fail "no record landed"
  stop_program
}

run_with "KeepDays=3"
remaining_as_expected 3
run_with "KeepDays=1"
remaining_as_expected 1
run_with ""
remaining_as_expected 0
run_with "KeepDays=three"
remaining_as_expected 0
echo "keep_days: passed"
