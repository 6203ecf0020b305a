#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Times pyqtgraph's ImageItem on the pictures of KLNImage's source bench: a
repaint, and a level change with its repaint, of a 4096 x 4096 grey picture
(uint16 and float32, viridis) in a 1920 x 1080 view fitted to the picture.
Prints one Markdown table row per case, median milliseconds.

    QT_QPA_PLATFORM=offscreen /usr/bin/python3 bench/pyqtgraph_levels.py [ROUNDS]

Needs Debian's python3-pyqtgraph (with PyQt5) and python3-numpy.
"""
import statistics
import sys
import time

import numpy as np
import pyqtgraph as pg
from pyqtgraph.Qt import QtWidgets


def median_ms(action, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        action()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication(sys.argv)
    side = 4096
    rng = np.random.default_rng(19)
    pictures = {
        "uint16": (rng.integers(0, 4096, size=(side, side), dtype=np.uint16), (1000, 3000)),
        "float32": (rng.random(size=(side, side), dtype=np.float32), (0.2, 0.8)),
    }
    print("| picture | colour map | repaint ms | level change + repaint ms |")
    print("|---|---|---|---|")
    for name, (data, levels) in pictures.items():
        window = pg.GraphicsLayoutWidget()
        window.resize(1920, 1080)
        box = window.addViewBox()
        item = pg.ImageItem(data, levels=levels)
        item.setColorMap(pg.colormap.get("viridis"))
        box.addItem(item)
        box.autoRange(padding=0)
        window.show()
        app.processEvents()
        # The view's viewport is the widget that paints the scene.
        paint = window.viewport().repaint
        paint()
        repaint = median_ms(paint, rounds)
        low, high = levels
        step = [0]

        def change():
            step[0] += 1
            shift = (high - low) * 0.01 * (step[0] % 7)
            item.setLevels((low + shift, high + shift))
            paint()

        relevel = median_ms(change, rounds)
        print("| %s %d² | viridis | %.1f | %.1f |" % (name, side, repaint, relevel))
        window.close()
        app.processEvents()


if __name__ == "__main__":
    main()
