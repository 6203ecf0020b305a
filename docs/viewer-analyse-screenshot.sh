#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Takes the viewer page's picture of the viewer's measuring docks with the
# headless mode: the 16-bit sample with auto levels, its histogram, a line
# profile and the statistics of a rectangle. Needs a built viewer and
# nothing else.
#
#   docs/viewer-analyse-screenshot.sh
set -eu
cd "$(dirname "$0")/.."
sample=$(mktemp --suffix=.png)
trap 'rm -f "$sample"' EXIT
build/bin/klnimage-sample16 "$sample"
build/bin/klnimage-view --screenshot docs/viewer-analyse.png --size 1200x700 --zoom 1:1 \
    --levels auto --dock histogram,profile,statistics --line 40,60,380,200 \
    --rectangle 200,40,60,40 --pointer 260,50 "$sample"
echo docs/viewer-analyse.png
