#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Takes the viewer page's picture of two linked views with the headless mode: the
# 16-bit sample beside a blurred, smaller crop of it (made with libvips's
# command-line tools, libvips-tools, which ./build.sh bench installs), at
# 5:1 with the grid, auto levels, the readout on a spot.
#
#   docs/viewer-compare-screenshot.sh
set -eu
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/bin/klnimage-sample16 "$work/sample.png"
vips gaussblur "$work/sample.png" "$work/blurred.v" 1.5
vips extract_area "$work/blurred.v" "$work/blurred.png" 0 0 240 160
build/bin/klnimage-view --screenshot docs/viewer-compare.png --size 1000x380 --zoom 5:1 \
    --origin 30,20 --grid --levels auto --pointer 70,60 --compare "$work/blurred.png" \
    "$work/sample.png"
echo docs/viewer-compare.png
