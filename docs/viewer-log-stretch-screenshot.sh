#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Takes the viewer page's picture of a 16-bit star field in the viewer with the
# headless mode: stars from faint to saturated and a faint nebula on a noisy
# sky (made with NumPy and libvips's command-line tools, which ./build.sh
# bench installs), auto levels, the log stretch and the magma colour map.
#
#   docs/viewer-log-stretch-screenshot.sh
set -eu
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/sky.raw" <<'PY'
import sys
import numpy as np
rng = np.random.default_rng(7)
h, w = 200, 320
y, x = np.mgrid[0:h, 0:w]
sky = rng.normal(200.0, 6.0, (h, w))
sky += 400.0 * np.exp(-(((x - 200) / 60.0) ** 2 + ((y - 95) / 34.0) ** 2))
for _ in range(70):
    cx, cy = rng.uniform(0, w), rng.uniform(0, h)
    peak = 10 ** rng.uniform(1.5, 5.0)
    sky += peak * np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * 1.3 ** 2))
np.clip(sky, 0, 65535).astype("<u2").tofile(sys.argv[1])
PY
vips rawload "$work/sky.raw" "$work/sky.v" 320 200 1 --format ushort
vips copy "$work/sky.v" "$work/sky.tif"
build/bin/klnimage-view --screenshot docs/viewer-log-stretch.png --size 800x330 --zoom 1:1 \
    --log-stretch --colormap magma --pointer 200,95 "$work/sky.tif"
echo docs/viewer-log-stretch.png
