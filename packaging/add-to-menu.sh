#!/bin/sh
# Adds Vorlane to this user's application menu, as it lies in this folder:
# writes vorlane.desktop, pointing at the program and the icon here, into the
# user's applications folder. Run it again after moving the folder;
# "add-to-menu.sh --remove" takes the entry out again.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
apps=${XDG_DATA_HOME:-$HOME/.local/share}/applications
entry=$apps/vorlane.desktop

if [ "${1:-}" = --remove ]; then
  rm -f "$entry"
  echo "Removed $entry"
else
  # Exec takes the program's path in double quotes, with \ " ` $ escaped by a
  # backslash and % doubled; the value as a whole then escapes each \ once more.
  exec_path=$(printf '%s' "$here/vorlane" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g')
  icon_path=$(printf '%s' "$here/vorlane.png" | sed -e 's/\\/\\\\/g')
  mkdir -p "$apps"
  # The lines reach awk through the environment, which it takes as they are
  # (a -v value would have its backslashes read as escapes).
  EXEC_LINE="Exec=\"$exec_path\"" ICON_LINE="Icon=$icon_path" awk '
    /^Exec=/ { print ENVIRON["EXEC_LINE"]; next }
    /^Icon=/ { print ENVIRON["ICON_LINE"]; next }
    { print }' "$here/vorlane.desktop" >"$entry.new"
  mv "$entry.new" "$entry"
  echo "Added $entry"
fi
# Menus that keep a cache of the entries read it again.
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$apps" 2>/dev/null || true
fi
