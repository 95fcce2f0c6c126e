#!/usr/bin/env bash
# Draws the hicolor PNGs of the program icon from the same shapes as velquor.svg (ImageMagick; run from this
# folder after changing the picture). 16x16 is the hand-placed tray picture itself.
set -euo pipefail
convert ../../src/ui/console/icons/tray_main.xpm -strip hicolor-16.png
for size in 32 48 64 128 256; do
  scale=$(awk "BEGIN{print $size/16}")
  convert -size "${size}x${size}" xc:none -draw "scale $scale,$scale
    fill '#1F5FA8' circle 8,8 15.5,8
    fill '#3A8DE0' circle 8,8 14,8
    fill white roundrectangle 4,5 12,10 1,1
    fill white polygon 5,9.5 7.5,9.5 5,12" -strip "hicolor-$size.png"
done
