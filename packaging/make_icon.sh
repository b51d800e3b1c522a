#!/usr/bin/env bash
# Draws the program's icon with ImageMagick: a deep blue tile with rows of a
# log (a teal time stamp, then a light text bar), the last row a cursor.
# Writes platform/win32/Vorlane.ico (16 to 256 pixels) and
# packaging/vorlane.png (256 pixels). Run it again only to change the icon;
# its results are kept in the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# draw SIZE OUT: each size is drawn on its own pixel grid, so that the small
# ones stay sharp; below 48 pixels there are three rows instead of four.
draw() {
  local s=$1 out=$2
  # scale a length given in 1/256 of the tile to this size's pixels
  px() { echo $(( ($1 * s + 128) / 256 )); }
  local inset radius rows=4 top=58 pitch=40 bar=20
  inset=$(px 8); radius=$(px 44)
  [ "$s" -lt 24 ] && inset=0
  [ "$s" -lt 48 ] && { rows=3; top=61; pitch=52; bar=30; }
  local lengths=(200 160 184 0)
  [ $rows = 3 ] && lengths=(200 160 0)
  local cmd=(-draw "fill #1d3557 roundrectangle $inset,$inset $((s - 1 - inset)),$((s - 1 - inset)) $radius,$radius")
  local i y0 y1 h
  h=$(px $bar); [ "$h" -lt 2 ] && h=2
  for ((i = 0; i < rows; i++)); do
    y0=$(($(px $top) + i * $(px $pitch))); y1=$((y0 + h - 1))
    cmd+=(-draw "fill #5fd3b8 rectangle $(px 48),$y0 $(($(px 92) - 1)),$y1")
    if [ "${lengths[i]}" -gt 0 ]; then
      cmd+=(-draw "fill #e9eff6 rectangle $(px 108),$y0 $(($(px ${lengths[i]}) - 1)),$y1")
    else
      cmd+=(-draw "fill #e9eff6 rectangle $(px 108),$y0 $(($(px 124) - 1)),$y1")
    fi
  done
  convert -size "${s}x${s}" xc:none "${cmd[@]}" -strip "PNG32:$out"
}

sizes=(16 24 32 48 64 256)
for s in "${sizes[@]}"; do draw "$s" "$work/$s.png"; done
convert $(for s in "${sizes[@]}"; do printf '%s ' "$work/$s.png"; done) platform/win32/Vorlane.ico
cp "$work/256.png" packaging/vorlane.png
echo "wrote platform/win32/Vorlane.ico and packaging/vorlane.png"
