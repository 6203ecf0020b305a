#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Takes the viewer page's pictures of a 16-bit grey scan in the viewer, with the
# headless mode: once as it is (nearly black), once with auto levels and the
# readout on a bright spot. Needs a built viewer and nothing else.
#
#   docs/viewer-levels-screenshot.sh
set -eu
cd "$(dirname "$0")/.."
sample=$(mktemp --suffix=.png)
trap 'rm -f "$sample"' EXIT
build/bin/klnimage-sample16 "$sample"
build/bin/klnimage-view --screenshot docs/viewer-16bit-plain.png --size 820x520 \
    --zoom 2:1 --pointer 260,50 "$sample"
build/bin/klnimage-view --screenshot docs/viewer-16bit-levels.png --size 820x520 \
    --zoom 2:1 --levels auto --pointer 260,50 "$sample"
echo docs/viewer-16bit-plain.png docs/viewer-16bit-levels.png
