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
  # rows: where the first begins, the step to the next, their height, and
  # where each text ends (the last is the cursor)
  local top=58 pitch=40 bar=20 ends=(200 160 184 124)
  if [ "$s" -lt 48 ]; then top=61 pitch=52 bar=30 ends=(200 160 124); fi
  local inset radius h
  inset=$(px 8) radius=$(px 44) h=$(px $bar)
  if [ "$s" -lt 24 ]; then inset=0; fi
  if [ "$h" -lt 2 ]; then h=2; fi
  local cmd=(-draw "fill #1d3557 roundrectangle $inset,$inset $((s - 1 - inset)),$((s - 1 - inset)) $radius,$radius")
  local i y0 y1
  for ((i = 0; i < ${#ends[@]}; i++)); do
    y0=$(($(px $top) + i * $(px $pitch))) y1=$((y0 + h - 1))
    cmd+=(-draw "fill #5fd3b8 rectangle $(px 48),$y0 $(($(px 92) - 1)),$y1")
    cmd+=(-draw "fill #e9eff6 rectangle $(px 108),$y0 $(($(px "${ends[i]}") - 1)),$y1")
  done
  convert -size "${s}x${s}" xc:none "${cmd[@]}" -strip "PNG32:$out"
}

pngs=()
for s in 16 24 32 48 64 256; do
  draw "$s" "$work/$s.png"
  pngs+=("$work/$s.png")
done
convert "${pngs[@]}" platform/win32/Vorlane.ico
cp "$work/256.png" packaging/vorlane.png
echo "wrote platform/win32/Vorlane.ico and packaging/vorlane.png"
