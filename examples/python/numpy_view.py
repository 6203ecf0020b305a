#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Shows a float32 NumPy array with KLNImage, without a copy: levels from
the array's own percentiles, a colour map, and the true value under the
pointer.

    numpy_view.py [--grab FILE]

--grab writes the window's first frame to FILE and quits, so that the
example also runs without a display (QT_QPA_PLATFORM=offscreen). Written
for PyQt6; with PyQt5, import from PyQt5 instead.
"""

import argparse
import sys

import numpy as np
from PyQt6 import QtCore, QtGui, QtWidgets

import klnimage


def sky(width, height):
    """A noisy sky with a few stars and a row of NaNs, as a detector gives."""
    rng = np.random.default_rng(1)
    data = rng.normal(100.0, 5.0, (height, width)).astype(np.float32)
    ys, xs = np.mgrid[0:height, 0:width]
    for x, y, flux in [(60, 40, 900.0), (150, 90, 400.0), (30, 110, 250.0)]:
        data += flux * np.exp(-((xs - x) ** 2 + (ys - y) ** 2) / 8.0).astype(np.float32)
    data[70] = np.nan
    return data


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--grab', metavar='FILE', help='write the first frame to FILE and quit')
    args = parser.parse_args()

    app = QtWidgets.QApplication(sys.argv)
    data = sky(200, 140)

    window = QtWidgets.QWidget()
    view = klnimage.KLNImage()
    readout = QtWidgets.QLabel('Move the pointer over the sky')
    view.setSource(klnimage.sourceFromArray(data))   # no copy; the source keeps data alive
    low, high = np.nanpercentile(data, [1, 99.9])
    view.setLevels(float(low), float(high))
    view.setColorMap(klnimage.KLNImage.ColorMap.Viridis)
    view.setNanColor(QtGui.QColor(255, 0, 255))       # the row of NaNs
    view.setZoomIn(2)
    view.setCoordinationTransfer(True)                # pointer signals in image coordinates

    def show_value(buttons, modifiers, x, y):
        values = view.sampleAt(x, y)                  # the array's value, not a colour
        if values:
            readout.setText(f'x {x}, y {y}: {values[0]:.1f}')

    view.mouseMoved.connect(show_value)
    layout = QtWidgets.QVBoxLayout(window)
    layout.addWidget(view, 1)
    layout.addWidget(readout)
    window.resize(440, 340)
    window.show()

    if args.grab:
        QtCore.QTimer.singleShot(0, lambda: app.exit(0 if window.grab().save(args.grab) else 1))
    return app.exec()


if __name__ == '__main__':
    sys.exit(main())
