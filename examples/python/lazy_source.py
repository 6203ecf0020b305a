#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""A pixel source written in Python: the Mandelbrot set, computed a tile at
a time as the view asks for it, never in a paint event.

The view calls readRow() while it paints. The source answers with the tiles
it has, marks the rest as not ready (the view shows them grey), queues them,
and computes one per turn of the event loop; each finished tile is announced
with regionChanged, and the view repaints that part. A tiled file reader or
a remote store works the same way.

    lazy_source.py [--grab FILE]

--grab waits until every tile the view asked for is there, writes the
window to FILE and quits, so that the example also runs without a display
(QT_QPA_PLATFORM=offscreen). Written for PyQt6; with PyQt5, import from
PyQt5 instead.
"""

import argparse
import sys

import numpy as np
from PyQt6 import QtCore, QtWidgets

import klnimage

TILE = 128
ITERATIONS = 48


class MandelbrotSource(klnimage.KLNImageSource):
    """Escape counts of the Mandelbrot set as float32 samples, one channel."""

    def __init__(self, width, height, parent=None):
        super().__init__(parent)
        self.size = (width, height)
        self.setFormat(QtCore.QSize(width, height), klnimage.KLNImageSource.SampleType.Float32, 1)
        self.tiles = {}        # (tile column, tile row) -> TILE x TILE samples
        self.wanted = []       # tiles asked for, not computed yet, oldest first
        self.timer = QtCore.QTimer(self)
        self.timer.timeout.connect(self.compute_next)
        self.on_all_computed = None

    def readRow(self, y, columns):
        # columns: the picture columns the frame shows in row y.
        columns = np.asarray(columns)
        tile_row = y // TILE
        tile_columns = columns // TILE
        samples = np.zeros(len(columns), np.float32)
        ready = np.zeros(len(columns), np.uint8)
        for tile_column in np.unique(tile_columns).tolist():
            here = tile_columns == tile_column
            tile = self.tiles.get((tile_column, tile_row))
            if tile is None:
                self.want((tile_column, tile_row))
                continue
            samples[here] = tile[y - tile_row * TILE, columns[here] - tile_column * TILE]
            ready[here] = 1
        return samples, ready

    def want(self, key):
        if key not in self.wanted:
            self.wanted.append(key)
            self.timer.start(0)

    def compute_next(self):
        if not self.wanted:
            self.timer.stop()
            if self.on_all_computed:
                self.on_all_computed()
            return
        tile_column, tile_row = self.wanted.pop(0)
        width, height = self.size
        ys, xs = np.mgrid[tile_row * TILE:(tile_row + 1) * TILE,
                          tile_column * TILE:(tile_column + 1) * TILE]
        c = (xs / width * 3.0 - 2.2) + 1j * (ys / height * 2.4 - 1.2)
        z = np.zeros_like(c)
        counts = np.zeros(c.shape, np.float32)
        for _ in range(ITERATIONS):
            inside = np.abs(z) <= 2.0
            z[inside] = z[inside] ** 2 + c[inside]
            counts += inside
        self.tiles[(tile_column, tile_row)] = counts
        self.regionChanged.emit(QtCore.QRect(tile_column * TILE, tile_row * TILE, TILE, TILE))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--grab', metavar='FILE', help='write the window to FILE once computed, and quit')
    args = parser.parse_args()

    app = QtWidgets.QApplication(sys.argv)
    source = MandelbrotSource(1024, 768)   # a whole number of tiles each way
    view = klnimage.KLNImage()
    view.setSource(source)                 # the view keeps the source alive
    view.setLevels(0.0, float(ITERATIONS))
    view.setColorMap(klnimage.KLNImage.ColorMap.Magma)
    view.setZoomOut(2)                     # 1 : 2, the whole set in 512 x 384
    view.resize(512, 384)
    view.show()

    if args.grab:
        def grab():
            app.exit(0 if view.grab().save(args.grab) else 1)
        source.on_all_computed = grab
    return app.exec()


if __name__ == '__main__':
    sys.exit(main())
