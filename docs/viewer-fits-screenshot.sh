#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Takes the viewer page's picture of a float32 FITS file in the viewer, with the
# headless mode: a star on a noisy sky, made with libvips's command-line
# tools (libvips-tools, which ./build.sh bench installs), auto levels, the
# histogram and a profile through the star.
#
#   docs/viewer-fits-screenshot.sh
set -eu
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vips gaussnoise "$work/noise.v" 480 300 --mean 100 --sigma 8
vips xyz "$work/xy.v" 480 300
vips extract_band "$work/xy.v" "$work/x.v" 0
vips extract_band "$work/xy.v" "$work/y.v" 1
vips linear "$work/x.v" "$work/dx.v" 1 -- -300
vips linear "$work/y.v" "$work/dy.v" 1 -- -120
vips multiply "$work/dx.v" "$work/dx.v" "$work/dx2.v"
vips multiply "$work/dy.v" "$work/dy.v" "$work/dy2.v"
vips add "$work/dx2.v" "$work/dy2.v" "$work/r2.v"
vips linear "$work/r2.v" "$work/e.v" -- -0.002 0
vips math "$work/e.v" "$work/g.v" exp
vips linear "$work/g.v" "$work/star.v" 5000 0
vips add "$work/noise.v" "$work/star.v" "$work/sum.v"
vips cast "$work/sum.v" "$work/sky.v" float
vips copy "$work/sky.v" "$work/sky.fits"
build/bin/klnimage-view --screenshot docs/viewer-fits.png --size 1000x560 --zoom 1:1 \
    --levels auto --dock histogram,profile --line 150,120,460,120 "$work/sky.fits"
echo docs/viewer-fits.png
