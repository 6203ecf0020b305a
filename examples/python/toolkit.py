#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""A 16-bit NumPy frame with the tools of KLNImage: the wheel zooms about
the pointer and a drag pans, the levels come from the frame's percentiles
(found off the GUI thread), the histogram below sets them as its markers are
dragged, and a rectangle drawn with the mouse shows its statistics.

    toolkit.py [--grab FILE]

--grab writes the window to FILE once the levels and the first region's
statistics are in, and quits, so that the example also runs without a
display (QT_QPA_PLATFORM=offscreen). Written for PyQt6; with PyQt5, import
from PyQt5 instead.
"""

import argparse
import sys

import numpy as np
from PyQt6 import QtCore, QtWidgets

import klnimage

Region = klnimage.KLNImageRegion


def camera_frame(width, height):
    """Dim counts with noise, a bright spot and a few hot pixels."""
    rng = np.random.default_rng(29)
    ys, xs = np.mgrid[0:height, 0:width]
    spot = 20000 * np.exp(-((xs - 420) ** 2 + (ys - 200) ** 2) / 3000.0)
    frame = (1000 + 8 * xs + rng.integers(0, 256, (height, width)) + spot).astype(np.uint16)
    frame.flat[rng.integers(0, frame.size, 20)] = 65535
    return frame


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--grab', metavar='FILE', help='write the window to FILE and quit')
    args = parser.parse_args()

    app = QtWidgets.QApplication(sys.argv)
    source = klnimage.sourceFromArray(camera_frame(640, 480))   # no copy

    window = QtWidgets.QWidget()
    view = klnimage.KLNImage()
    view.setSource(source)
    view.setColorMap(klnimage.KLNImage.ColorMap.Viridis)
    view.setCoordinationTransfer(True)              # the tools work in image coordinates
    histogram = klnimage.KLNImageHistogram()
    histogram.setView(view)                         # its markers are the view's levels
    readout = QtWidgets.QLabel('Draw a rectangle over the frame')
    layout = QtWidgets.QVBoxLayout(window)
    layout.addWidget(view, 1)
    layout.addWidget(histogram)
    layout.addWidget(readout)

    navigator = klnimage.KLNImageNavigator(view)    # wheel, drag, keys
    navigator.addView(view)

    levels = klnimage.KLNImageAutoLevels(view)
    levels.setLowPercent(0.5)
    levels.setHighPercent(99.5)
    levels.finished.connect(lambda: levels.applyTo(view))

    tool = klnimage.KLNImageRegionTool(view)
    tool.setView(view)
    tool.setDrawingShape(Region.Shape.Rectangle)
    statistics = klnimage.KLNImageRegionStatisticsJob(view)
    tool.regionFinished.connect(lambda index: statistics.start(tool.regions()[index], source))

    def show_statistics():
        s = statistics.statistics()[0]
        readout.setText(f'{s.count} pixels, mean {s.mean:.1f}, std {s.std:.1f}, max {s.max:.0f}')

    statistics.finished.connect(show_statistics)

    window.resize(480, 420)
    window.show()
    navigator.fit()
    levels.start(source)
    tool.setRegions([Region(Region.Shape.Rectangle,
                            [QtCore.QPointF(380, 160), QtCore.QPointF(460, 240)])])
    statistics.start(tool.regions()[0], source)

    if args.grab:
        pending = [levels.finished, statistics.finished]

        def done():
            pending.pop()
            if not pending:
                QtCore.QTimer.singleShot(
                    0, lambda: app.exit(0 if window.grab().save(args.grab) else 1))

        for signal in list(pending):
            signal.connect(done)
    return app.exec()


if __name__ == '__main__':
    sys.exit(main())
