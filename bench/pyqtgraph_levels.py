#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Times pyqtgraph's ImageItem on the pictures of KLNImage's source bench: a
repaint, and a level change with its repaint, of a 4096 x 4096 grey picture
(uint16 and float32, viridis) in a 1920 x 1080 view fitted to the picture.
Prints one Markdown table row per case, median milliseconds.

    QT_QPA_PLATFORM=offscreen /usr/bin/python3 bench/pyqtgraph_levels.py [ROUNDS] [--fit BUILD]

(with --fit, LD_LIBRARY_PATH=BUILD/lib as well)

With --fit BUILD (a build folder with the Python module, such as build/)
it then times, side by side in one process, a repaint at fit of a 16384 x
16384 uint16 picture (viridis) and of a 16384 x 16384 RGBA picture: pyqtgraph
with autoDownsample against KLNImage (sourceFromArray(), setArray()) at the
zoom that fits the same 1920 x 1080 view, each after a few repaints of the
view, rounds interleaved.

Needs Debian's python3-pyqtgraph (with PyQt5) and python3-numpy.
"""
import os
import statistics
import sys
import time

import numpy as np

# KLNImage's module of the build runs with PyQt5, and so does pyqtgraph here.
os.environ.setdefault("PYQTGRAPH_QT_LIB", "PyQt5")
import pyqtgraph as pg  # noqa: E402
from pyqtgraph.Qt import QtWidgets  # noqa: E402


def median_ms(action, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        action()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


def exposed(app, widget):
    widget.show()
    deadline = time.perf_counter() + 5
    while not (widget.windowHandle() and widget.windowHandle().isExposed()) \
            and time.perf_counter() < deadline:
        app.processEvents()


def fit_cases(app, build, rounds):
    sys.path.insert(0, os.path.join(build, "python", "site"))
    import klnimage

    side = 16384
    ramp = np.arange(side, dtype=np.uint16)
    grey = np.add.outer(ramp * 13, ramp * 7) ^ (ramp >> 3)
    print()
    print("Fit of a %d² picture in a 1920 x 1080 view, ms per repaint, median of %d rounds"
          % (side, rounds))
    print()
    print("| picture | pyqtgraph autoDownsample | KLNImage | KLNImage / pyqtgraph |")
    print("|---|---:|---:|---:|")

    def case(name, data, show):
        window = pg.GraphicsLayoutWidget()
        window.resize(1920, 1080)
        box = window.addViewBox()
        if data.ndim == 2:
            item = pg.ImageItem(data, levels=(0, 65535), autoDownsample=True)
            item.setColorMap(pg.colormap.get("viridis"))
        else:
            item = pg.ImageItem(data, autoDownsample=True)
        box.addItem(item)
        box.autoRange(padding=0)
        exposed(app, window)
        view = klnimage.KLNImage()
        view.resize(1920, 1080)
        view.setZoomOut((side + 1079) // 1080)
        keep = show(view)
        exposed(app, view)
        # The first repaints make pyqtgraph's downsampled picture and
        # KLNImage's reduced copy.
        for _ in range(3):
            window.viewport().repaint()
            view.repaint()
        ours, theirs = [], []
        for _ in range(rounds):
            theirs.append(median_ms(window.viewport().repaint, 15))
            ours.append(median_ms(view.repaint, 15))
            app.processEvents()
        a, b = statistics.median(ours), statistics.median(theirs)
        print("| %s | %.2f | %.2f | %.2f |" % (name, b, a, a / b))
        window.close()
        view.close()
        del keep
        app.processEvents()

    def grey_view(view):
        source = klnimage.sourceFromArray(grey)
        view.setSource(source)
        view.setLevels(0, 65535)
        view.setColorMap(klnimage.KLNImage.ColorMap.Viridis)
        return source

    case("uint16 grey, viridis", grey, grey_view)
    rgba = np.empty((side, side, 4), dtype=np.uint8)
    rgba[..., 0] = grey & 0xff
    rgba[..., 1] = grey >> 8
    rgba[..., 2] = (grey >> 4) & 0xff
    rgba[..., 3] = 255
    del grey

    def rgba_view(view):
        view.setArray(rgba)
        return None

    case("RGBA8888 picture", rgba, rgba_view)


def main():
    args = [a for a in sys.argv[1:]]
    build = None
    if "--fit" in args:
        at = args.index("--fit")
        build = args[at + 1]
        del args[at:at + 2]
    rounds = int(args[0]) if args else 15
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
    if build:
        fit_cases(app, build, rounds)


if __name__ == "__main__":
    main()
