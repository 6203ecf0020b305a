#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Shows a multiscale zarr picture (the datasets of an OME-Zarr group, level
0 the largest) with KLNImageArraySource: only the chunks on screen are read,
on worker threads, at the level the zoom needs. Wheel, drag, +/-, F and 0
navigate.

    zarr_view.py [STORE] [--grab FILE]

STORE is a zarr group whose datasets 0, 1, 2, ... are the levels (OME-Zarr
keeps them so) or a single zarr array; without it, the example writes a
8192 x 8192 uint16 pyramid of four levels to a temporary folder first.
--grab waits until the fitted view is complete, writes it to FILE and
quits, so that the example also runs without a display
(QT_QPA_PLATFORM=offscreen). Written for PyQt6; with PyQt5, import from
PyQt5 instead.
"""

import argparse
import os
import sys
import tempfile

import numpy as np
import zarr
from PyQt6 import QtCore, QtWidgets

import klnimage


def write_pyramid(path, side=8192, levels=4):
    """A uint16 picture of rings and its halved copies as the datasets 0 to
    levels - 1 of a zarr group, in 512 x 512 chunks."""
    group = zarr.open_group(path, mode='w')
    for level in range(levels):
        length = side >> level
        stored = group.create_dataset(str(level), shape=(length, length), chunks=(512, 512),
                                      dtype=np.uint16)
        for top in range(0, length, 2048):
            ys = (np.arange(top, min(top + 2048, length)) << level) - side / 2
            xs = (np.arange(length) << level) - side / 2
            radius = np.hypot(ys[:, None], xs[None, :])
            stored[top:top + len(ys)] = (32767.5 + 32767 * np.cos(radius / 150.0)).astype(np.uint16)
    return group


def levels_of(store):
    """The arrays of a multiscale group (datasets "0", "1", ...) or the one array."""
    opened = zarr.open(store, mode='r')
    if isinstance(opened, zarr.Array):
        return opened
    arrays = []
    while str(len(arrays)) in opened:
        arrays.append(opened[str(len(arrays))])
    return arrays


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('store', nargs='?', help='a zarr group of levels, or a zarr array')
    parser.add_argument('--grab', metavar='FILE', help='write the complete view to FILE, and quit')
    args = parser.parse_args()

    app = QtWidgets.QApplication(sys.argv)
    work = None
    if args.store is None:
        work = tempfile.TemporaryDirectory()
        args.store = os.path.join(work.name, 'rings.zarr')
        write_pyramid(args.store)

    source = klnimage.KLNImageArraySource(levels_of(args.store))
    source.tileFailed.connect(lambda level, rect, message: print('tile failed:', message))
    view = klnimage.KLNImage()
    view.setSource(source)                  # the view keeps the source alive
    view.setLevels(0, 65535)
    view.setColorMap(klnimage.KLNImage.ColorMap.Viridis)
    view.resize(800, 600)
    navigator = klnimage.KLNImageNavigator(view)
    navigator.addView(view)
    navigator.fit()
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
        QtCore.QTimer.singleShot(0, grab_when_complete)
    return app.exec()


if __name__ == '__main__':
    sys.exit(main())
