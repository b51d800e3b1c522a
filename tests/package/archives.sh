#!/usr/bin/env bash
# The release archives as a user gets them:
#   archives.sh PACKAGES [WIN64_BUILD]
# PACKAGES holds what tools/package.sh built. Each archive is unpacked into an
# empty folder (its path has a blank, as many users' folders do) and must be
# one folder named after the archive with exactly the files it ships, the
# settings and the Windows texts with CR LF line ends.
# - Linux: the desktop entry is valid, and add-to-menu.sh installs it,
#   pointing at the unpacked program and icon, and removes it; the program
#   runs from the unpacked folder headless until the sample's first records
#   are in its day's file, and ends on SIGTERM.
# - Windows: the 32-bit program cannot run here, so its headers and its
#   resources are checked (icon, version information, manifest). Its x86_64
#   twin is packed the same way from WIN64_BUILD (tests on, so that it has
#   the window closer and the Wine prefix of tools/test.sh), checked the same
#   way, and run under Wine from its unpacked folder until the sample's first
#   records appear; its window shows the program's icon; closing the window
#   ends it. Without WIN64_BUILD only the Linux archive is looked at.
set -euo pipefail
source "$(dirname "$0")/../common/test_lib.bash"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
packages=$(cd "$1" && pwd) win64=${2:+$(cd "$2" && pwd)}

version=$(sed -nE 's/^project\(Vorlane VERSION ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "archives: no version in CMakeLists.txt" >&2; exit 1; }

tag_processes
work=$(mktemp -d)
pids=()
# Ends the programs by id, then whatever else of this script still runs; the
# Wine prefix's own processes carry no mark of it (tests/win32/wine.sh).
cleanup() {
  end_pids "${pids[@]}"
  end_tagged
  rm -rf "$work"
}
trap cleanup EXIT

# fail WORDS: the failure, with the state of the program started last ($pid)
# and what holds the unpacked folders.
fail() {
  echo "archives: $*" >&2
  report_program "${pid:-}" "" "$work"
  exit 1
}
hex() { od -An -v -tx1 | tr -d ' \n'; }
# has_records DIR N: the day's file in DIR holds at least N records
has_records() {
  local file
  file=$(day_file "$1") && [ -n "$file" ] && [ "$(grep -c $'\t' "$file")" -ge "$2" ]
}
# crlf_only FILE: every line ends in CR LF
crlf_only() { ! grep -q $'[^\r]$\|^$' "$1" && [ "$(tail -c 2 "$1" | hex)" = 0d0a ]; }

# unpack ARCHIVE: into a new empty folder; prints the one folder it holds
unpack() {
  local archive=$1 dir
  dir=$(mktemp -d "$work/unpacked XXXX")
  case "$archive" in
    *.tar.gz) tar -xzf "$archive" -C "$dir" ;;
    *.zip) (cd "$dir" && cmake -E tar xf "$archive") ;;
  esac
  local top
  top=$(ls -A "$dir")
  [ "$(wc -l <<<"$top")" = 1 ] || fail "$(basename "$archive"): not one folder: $top"
  echo "$dir/$top"
}
# has_exactly DIR FILE...: DIR holds these files, and nothing else
has_exactly() {
  local dir=$1; shift
  local want have
  want=$(printf '%s\n' "$@" | sort)
  have=$(cd "$dir" && find . -mindepth 1 | sed 's|^\./||' | sort)
  [ "$have" = "$want" ] || fail "$dir holds: $(tr '\n' ' ' <<<"$have"), not: $(tr '\n' ' ' <<<"$want")"
}

# The sample settings as the archives ship them: the tree's file, CR LF.
sample=$work/Vorlane.ini
sed 's/$/\r/' "$root/packaging/Vorlane.ini" >"$sample"
sample_command=$(sed -n 's/^Command=//p' "$root/packaging/Vorlane.ini")
sample_parameters=$(sed -n 's/^Parameters=//p' "$root/packaging/Vorlane.ini")

# ---- Linux
linux=$packages/vorlane-$version-linux-x86_64.tar.gz
[ -f "$linux" ] || fail "no $linux"
dir=$(unpack "$linux")
[ "$(basename "$dir")" = "vorlane-$version-linux-x86_64" ] || fail "$linux unpacks into $(basename "$dir")"
has_exactly "$dir" README.md Vorlane.ini add-to-menu.sh vorlane vorlane.desktop vorlane.png
cmp -s "$dir/Vorlane.ini" "$sample" || fail "linux: Vorlane.ini is not the sample with CR LF"
cmp -s "$dir/README.md" "$root/README.md" || fail "linux: README.md is not the project's"
[ -x "$dir/vorlane" ] && [ -x "$dir/add-to-menu.sh" ] || fail "linux: a program is not executable"
readelf -h "$dir/vorlane" | grep -q 'Machine:.*X86-64' || fail "linux: vorlane is no x86-64 program"
! readelf -S "$dir/vorlane" | grep -q '\.debug_info' || fail "linux: vorlane carries debug information"
# The icon: a PNG of 256 x 256 pixels (signature, then the size in IHDR).
[ "$(head -c 24 "$dir/vorlane.png" | hex)" = 89504e470d0a1a0a0000000d494844520000010000000100 ] ||
  fail "linux: vorlane.png is not a 256 x 256 PNG"

desktop-file-validate "$dir/vorlane.desktop" || fail "linux: the shipped desktop entry is not valid"
menu=$work/data
XDG_DATA_HOME=$menu "$dir/add-to-menu.sh" >/dev/null
entry=$menu/applications/vorlane.desktop
desktop-file-validate "$entry" || fail "linux: the installed desktop entry is not valid"
# The program's path in double quotes; no character of the unpacked path
# here needs an escape.
grep -qxF "Exec=\"$dir/vorlane\"" "$entry" || fail "linux: the entry runs $(grep ^Exec= "$entry")"
grep -qxF "Icon=$dir/vorlane.png" "$entry" || fail "linux: the entry shows $(grep ^Icon= "$entry")"
XDG_DATA_HOME=$menu "$dir/add-to-menu.sh" --remove >/dev/null
[ ! -e "$entry" ] || fail "linux: add-to-menu.sh --remove left the entry"

# Run from the unpacked folder, headless (no display), in a UTF-8 locale.
env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C.UTF-8 "$dir/vorlane" >"$work/linux.out" 2>&1 &
pid=$!
pids+=("$pid")
wait_for 60 has_records "$dir" 2 || fail "linux: the sample's first records did not appear"
file=$(day_file "$dir")
task="执行任务$sample_command $sample_parameters"
head -n 1 "$file" | grep -qP "^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t\Q$task\E\r$" ||
  fail "linux: the first record is not the task line: $(head -n 1 "$file" | cat -A)"
sed -n 2p "$file" | grep -qF "$(hostname)" || fail "linux: the second record is not the command's output"
wait_for 30 grep -qF "$task" "$work/linux.out" || fail "linux: the records are not echoed headless"
kill -TERM "$pid"
wait_for 30 ended "$pid" || fail "linux: the program did not end on SIGTERM"
wait "$pid" || fail "linux: the program ended with an error"
has_exactly "$dir" README.md Vorlane.ini add-to-menu.sh vorlane vorlane.desktop vorlane.png "$(basename "$file")"
echo "archives: $(basename "$linux"): contents, menu entry, headless run as expected"

# ---- Windows
[ -n "$win64" ] || exit 0

# check_resources EXE WINDRES: the icon group the window class loads (1),
# with the sizes Explorer and the window use; the version information with
# this version and the product's name and description; the manifest:
# DPI-aware, the supported Windows versions, the user's own rights.
check_resources() {
  local exe=$1 windres=$2
  "$windres" -i "$exe" -O rc >"$work/resources.rc" || fail "$exe: $windres cannot read its resources"
  python3 - "$work/resources.rc" "$version" "$exe" <<'PY' || exit 1
import codecs, re, sys
import xml.etree.ElementTree as ET

dump, version, exe = open(sys.argv[1], encoding="latin-1").read(), sys.argv[2], sys.argv[3]
def fail(what):
    sys.exit(f"archives: {exe}: {what}")
def block(header):
    m = re.search(r"^" + re.escape(header) + r".*?\nBEGIN\n(.*?)\nEND$", dump, re.S | re.M)
    if not m:
        fail(f"no resource {header}")
    return m.group(1)

sizes = set()
for w, h, bits in re.findall(r'"\\(\d{3})\\(\d{3})\\000\\000", 1, (\d+),', block("1 14 /* RT_GROUP_ICON */")):
    if bits == "32" and w == h:
        sizes.add(int(w, 8) or 256)
if not {16, 32, 48, 256} <= sizes:
    fail(f"icon 1 has the sizes {sorted(sizes)}")

numbers = ", ".join(version.split(".")) + ", 0"
for line in (f"FILEVERSION {numbers}", f"PRODUCTVERSION {numbers}", "FILETYPE 0x1"):
    if not re.search(r"^ " + re.escape(line) + "$", dump, re.M):
        fail(f"version information without {line}")
info = block("1 VERSIONINFO")
strings = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', info))
want = {"ProductName": "Vorlane", "ProductVersion": version, "FileVersion": version,
        "OriginalFilename": "Vorlane.exe"}
for key, value in want.items():
    if strings.get(key) != value:
        fail(f"version information: {key} is {strings.get(key)!r}, not {value!r}")
if not strings.get("FileDescription"):
    fail("version information without a description")

text = "".join(codecs.decode(s.replace('""', '\\"'), "unicode_escape")
               for s in re.findall(r'^\s*"(.*)"\s*$', block("1 24 /* RT_MANIFEST */"), re.M))
try:
    manifest = ET.fromstring(text)
except ET.ParseError as e:
    fail(f"the manifest is not well-formed XML: {e}")
v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
identity = manifest.find(v1 + "assemblyIdentity")
if identity is None or identity.get("version") != version + ".0":
    fail("the manifest's assembly does not carry the version")
dpi = manifest.find(f"{v3}application/{v3}windowsSettings/"
                    "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}dpiAware")
if dpi is None or dpi.text.strip() != "true":
    fail("the manifest does not declare the program DPI-aware")
systems = {e.get("Id") for e in manifest.iter("{urn:schemas-microsoft-com:compatibility.v1}supportedOS")}
known = {"{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
         "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
         "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11"}
if systems != set(known):
    fail(f"the manifest supports {sorted(known.get(s, s) for s in systems)}")
level = manifest.find(f"{v3}trustInfo/{v3}security/{v3}requestedPrivileges/{v3}requestedExecutionLevel")
if level is None or level.get("level") != "asInvoker":
    fail("the manifest does not ask for the user's own rights")
print(f"archives: {exe.split('/')[-1]}: icon {sorted(sizes)}, version {version}, manifest as expected")
PY
}

# check_zip ARCHIVE NAME OBJDUMP WINDRES PE_KIND: prints the unpacked folder
check_zip() {
  local archive=$1 name=$2 objdump=$3 windres=$4 kind=$5 dir
  [ -f "$archive" ] || fail "no $archive"
  dir=$(unpack "$archive")
  [ "$(basename "$dir")" = "$name" ] || fail "$archive unpacks into $(basename "$dir")"
  has_exactly "$dir" README.txt Vorlane.exe Vorlane.ini
  cmp -s "$dir/Vorlane.ini" "$sample" || fail "$name: Vorlane.ini is not the sample with CR LF"
  crlf_only "$dir/README.txt" || fail "$name: README.txt has a line without CR LF"
  [ "$(head -n 1 "$dir/README.txt")" = "Vorlane $version for Windows"$'\r' ] ||
    fail "$name: README.txt does not begin with the program and its version"
  bash "$root/tests/win32/check_pe.sh" "$dir/Vorlane.exe" "$objdump" "$kind" >&2
  check_resources "$dir/Vorlane.exe" "$windres" >&2
  echo "$dir"
}

check_zip "$packages/Vorlane-$version-win32.zip" "Vorlane-$version-win32" \
  i686-w64-mingw32-objdump i686-w64-mingw32-windres pe32 >/dev/null
echo "archives: Vorlane-$version-win32.zip: contents, program and resources as expected"

# The twin, packed from its build as the shipped program is from its own.
(cd "$win64" && cpack -B "$work/twin" >/dev/null)
dir=$(check_zip "$work/twin/Vorlane-$version-win64.zip" "Vorlane-$version-win64" \
  x86_64-w64-mingw32-objdump x86_64-w64-mingw32-windres pe32+)

export VORLANE_WINEPREFIX=$win64/wineprefix
wine=(bash "$root/tests/win32/wine.sh")
winpath() { sed 's|/|\\|g; s|^|Z:|' <<<"$1"; }
# Under code page 936, where the task line's characters have their bytes.
LC_ALL=zh_CN.UTF-8 "${wine[@]}" "$dir/Vorlane.exe" >/dev/null 2>&1 &
pid=$!
pids+=("$pid")
wait_for 120 has_records "$dir" 2 || fail "win64: the sample's first records did not appear"
file=$(day_file "$dir")
first=$(head -n 1 "$file" | hex)
[[ $first == *09d6b4d0d0c8cecef1$(printf '%s %s\r\n' "$sample_command" "$sample_parameters" | hex) ]] ||
  fail "win64: the first record is not the task line: $(head -n 1 "$file" | cat -A)"
sed -n 2p "$file" | grep -qiF "$(hostname)" || fail "win64: the second record is not the command's output"

# The window's icon, as Wine hands it to the X server: the program's colours
# (the tile's blue and the stamps' teal), not Wine's default icon.
read -r _ display <"$VORLANE_WINEPREFIX/.vorlane-display"
window_icon() {
  local window
  window=$(DISPLAY=$display xdotool search --name '^Vorlane$' 2>/dev/null | head -n 1) &&
    [ -n "$window" ] && DISPLAY=$display xprop -id "$window" -notype 32x _NET_WM_ICON 2>/dev/null |
    grep -q '0xff1d3557.*0xff5fd3b8\|0xff5fd3b8.*0xff1d3557'
}
wait_for 60 window_icon || fail "win64: the window does not show the program's icon"

"${wine[@]}" "$win64/tests/close_window.exe" Vorlane "$(winpath "$dir/Vorlane.exe")" 30 ||
  fail "win64: no window titled Vorlane of the unpacked program"
wait_for 30 ended "$pid" || fail "win64: the program did not end after WM_CLOSE"
wait "$pid" || fail "win64: the program ended with an error"
echo "archives: Vorlane-$version-win64.zip: contents, program, resources, run under Wine as expected"
