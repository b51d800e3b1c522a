#!/usr/bin/env bash
# check_pe.sh PROGRAM.exe OBJDUMP [pe32|pe32+]
# Passes when PROGRAM is a Windows GUI program (of the given PE kind) that
# imports from Windows' own DLLs only: a statically linked run-time needs no
# DLL of the compiler's beside it.
set -euo pipefail
program=$1 objdump=$2 kind=${3:-}

headers=$("$objdump" -p "$program")
fail() { echo "check_pe: $program: $*" >&2; exit 1; }

grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "not a GUI (Windows) subsystem program"
magic=$(awk '$1 == "Magic" { print $2; exit }' <<<"$headers")
case "$kind" in
  pe32) [ "$magic" = 010b ] || fail "not PE32 (32-bit): magic $magic" ;;
  pe32+) [ "$magic" = 020b ] || fail "not PE32+ (64-bit): magic $magic" ;;
esac

# DLLs that every Windows has in its system folder.
system='^(kernel32|user32|gdi32|advapi32|msvcrt|ntdll|shell32|ole32|oleaut32|comctl32|comdlg32|ws2_32|shlwapi|version|imm32|uxtheme)\.dll$'
dlls=$(awk '/DLL Name:/ { print $3 }' <<<"$headers")
[ -n "$dlls" ] || fail "no imports found"
while read -r dll; do
  lower=$(tr 'A-Z' 'a-z' <<<"$dll")
  [[ $lower =~ $system ]] || fail "imports $dll, which is not a Windows system DLL"
done <<<"$dlls"
echo "check_pe: $(basename "$program"): magic $magic, GUI, imports:" $dlls
