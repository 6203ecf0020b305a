#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Shows a dask array that a dask.distributed cluster computes, a tile at a
time as the view asks for it: each tile on screen is a future on the
cluster, and shows when the cluster has computed it. The GUI never waits
for the cluster: what is not computed yet shows grey.

    dask_cluster_view.py [--scheduler ADDRESS] [--grab FILE]

Without --scheduler the example starts a LocalCluster in this process; with
it, the same code runs on that cluster (tcp://host:8786). The array is the
Mandelbrot set's escape counts over 16384 x 16384 pixels in 1024 x 1024
chunks, computed by NumPy on the cluster's workers. --grab waits until the
view is complete, writes it to FILE and quits, so that the example also
runs without a display (QT_QPA_PLATFORM=offscreen). Written for PyQt6; with
PyQt5, import from PyQt5 instead.
"""

import argparse
import sys

import dask.array as da
import distributed
import numpy as np
from PyQt6 import QtCore, QtWidgets

import klnimage

SIDE = 16384
ITERATIONS = 40


def escape_counts(block_info=None):
    """The escape counts of one chunk, from where it lies in the array."""
    (top, bottom), (left, right) = block_info[None]['array-location']
    ys, xs = np.mgrid[top:bottom, left:right]
    c = (xs / SIDE * 3.0 - 2.2) + 1j * (ys / SIDE * 3.0 - 1.5)
    z = np.zeros_like(c)
    counts = np.zeros(c.shape, np.float32)
    for _ in range(ITERATIONS):
        inside = np.abs(z) <= 2.0
        z[inside] = z[inside] ** 2 + c[inside]
        counts += inside
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--scheduler', help='the address of a running dask scheduler')
    parser.add_argument('--grab', metavar='FILE', help='write the complete view to FILE, and quit')
    args = parser.parse_args()

    if args.scheduler:
        client = distributed.Client(args.scheduler)
    else:
        client = distributed.Client(distributed.LocalCluster(
                n_workers=2, threads_per_worker=2, processes=False, dashboard_address=None))
    # Nothing is computed here: the array is a recipe, one task a chunk.
    counts = da.map_blocks(escape_counts, dtype=np.float32,
                           chunks=((1024,) * (SIDE // 1024),) * 2)

    app = QtWidgets.QApplication(sys.argv)
    source = klnimage.KLNImageArraySource(counts, client=client)
    view = klnimage.KLNImage()
    view.setSource(source)                  # the view keeps the source alive
    view.setLevels(0.0, float(ITERATIONS))
    view.setColorMap(klnimage.KLNImage.ColorMap.Magma)
    view.setZoomOut(4)                      # 1 : 4, about the bulb left of the main one
    view.originX, view.originY = 4000, 6800
    view.resize(800, 600)
    navigator = klnimage.KLNImageNavigator(view)
    navigator.addView(view)
    view.show()

    if args.grab:
        def grab_when_complete():
            # A frame after which nothing is pending shows every tile.
            if source.pendingTiles() or not source.cachedBytes():
                return
            picture = view.grab()
            if not source.pendingTiles():
                app.exit(0 if picture.save(args.grab) else 1)
        source.regionChanged.connect(grab_when_complete, QtCore.Qt.ConnectionType.QueuedConnection)
    status = app.exec()
    view.setSource(None)
    del source
    client.close()
    return status


if __name__ == '__main__':
    sys.exit(main())
