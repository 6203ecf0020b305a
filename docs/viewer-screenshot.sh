#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Takes the viewer page's picture of the demo viewer: the real window at 8:1 with
# the grid, under Xvfb, with the pointer over a pixel so that the status bar
# reads it. Needs xvfb, imagemagick and xdotool besides a built viewer; they
# serve this picture only and are not build dependencies.
#
#   docs/viewer-screenshot.sh [OUT.png]    (default docs/viewer-8x-grid.png)
set -eu
cd "$(dirname "$0")/.."
out=${1:-docs/viewer-8x-grid.png}

if [ "${KLNIMAGE_IN_XVFB:-}" != 1 ]; then
    KLNIMAGE_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$out"
fi

build/bin/klnimage-view --size 1000x700 --zoom 8:1 --origin 170,40 --grid &
viewer=$!
trap 'kill $viewer 2>/dev/null || true' EXIT
window=$(xdotool search --sync --name "KLNImage Viewer" | head -1)
sleep 1
xdotool mousemove --window "$window" 517 283
sleep 1
import -window "$window" "$out"
echo "$out"
