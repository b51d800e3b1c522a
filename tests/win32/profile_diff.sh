#!/usr/bin/env bash
# profile_diff.sh LINUX_DUMP WINDOWS_DUMP.exe WINE_RUNNER...
# Writes the table of settings files (profile_dump write), reads them through
# the Linux reader and through GetPrivateProfileStringW under Wine, and
# requires both to give the same values. Both read under code page 936 (the
# Linux locale zh_CN.GBK, Wine's ANSI code page for zh_CN), so that files
# without a byte order mark are read in the same code page.
set -euo pipefail
linux=$1 windows=$2
shift 2
[ -x "$linux" ] || { echo "profile_diff: no Linux reader at $linux (build the Linux program first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
"$linux" write "$work/files"

LC_ALL=zh_CN.GBK "$linux" read "$work/files" >"$work/linux.txt"
windir="Z:$(sed 's|/|\\|g' <<<"$work/files")"
LC_ALL=zh_CN.UTF-8 "$@" "$windows" read "$windir" >"$work/windows.txt"

lines=$(wc -l <"$work/linux.txt")
[ "$lines" -gt 100 ] || { echo "profile_diff: too few values read ($lines)" >&2; exit 1; }
if ! diff -u "$work/linux.txt" "$work/windows.txt" >"$work/diff.txt"; then
  echo "profile_diff: the readers differ (--- Linux, +++ Windows):" >&2
  cat "$work/diff.txt" >&2
  exit 1
fi
echo "profile_diff: $lines values alike"
