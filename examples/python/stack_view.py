#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Steps through a z-stack held in a NumPy array with KLNImage: a slider for
z, contrast held across the stack, a maximum projection worked out off the
GUI thread, and lengths in micrometres with a scale bar.

    stack_view.py [--grab FILE]

--grab shows the maximum projection, writes the window to FILE once it is
there and quits, so that the example also runs without a display
(QT_QPA_PLATFORM=offscreen). Written for PyQt6; with PyQt5, import from
PyQt5 instead.
"""

import argparse
import sys

import numpy as np
from PyQt6 import QtCore, QtWidgets

import klnimage


def beads(depth, height, width):
    """Fluorescent beads at different depths, each in focus on its own slice."""
    rng = np.random.default_rng(3)
    zs, ys, xs = np.mgrid[0:depth, 0:height, 0:width]
    volume = rng.normal(200.0, 10.0, (depth, height, width))
    for z, y, x in [(3, 40, 50), (10, 100, 160), (16, 60, 220), (8, 130, 70)]:
        volume += 3000.0 * np.exp(-((xs - x) ** 2 + (ys - y) ** 2) / 30.0
                                  - (zs - z) ** 2 / 4.0)
    return volume.astype(np.uint16)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--grab', metavar='FILE', help='write the projection to FILE and quit')
    args = parser.parse_args()

    app = QtWidgets.QApplication(sys.argv)
    volume = beads(20, 160, 280)

    stack = klnimage.KLNImageStackSource()
    stack.setArray(volume, 'zyx')                     # no copy; the stack keeps volume alive
    # 0.2 um pixels and 0.5 um between slices, as ImageJ writes them.
    stack.setPixelSize(klnimage.KLNImagePixelSize.fromImageJDescription(
        'ImageJ=1.53t\nunit=micron\nspacing=0.5\n', 5.0, 5.0))

    window = QtWidgets.QWidget()
    view = klnimage.KLNImage()
    view.setSource(stack)
    view.setZoomIn(2)
    view.setCoordinationTransfer(True)
    levels = klnimage.KLNImageStackLevels(window)   # one contrast for the whole stack
    levels.setStack(stack)
    levels.setView(view)
    bar = klnimage.KLNImageScaleBar(window)
    bar.setView(view)                                 # the stack's pixel size

    slider = QtWidgets.QSlider(QtCore.Qt.Orientation.Horizontal)
    slider.setRange(0, stack.axisSize(0) - 1)

    def show_slice(z):
        if view.source() is not stack:                # back from the projection
            view.setSource(stack)
            levels.setView(view)
        stack.setIndex(0, z)

    slider.valueChanged.connect(show_slice)
    label = QtWidgets.QLabel()
    stack.indexChanged.connect(lambda axis, z: label.setText(
        f'z {z} of {stack.axisSize(0)}, {z * stack.pixelSize().size(klnimage.KLNImagePixelSize.Axis.Z):.1f} \u00b5m'))

    projection = klnimage.KLNImageProjection(window)
    project = QtWidgets.QPushButton('Maximum projection')
    project.clicked.connect(lambda: projection.start(stack, 0))

    def show_projection():
        result = projection.result()
        result.setPixelSize(stack.pixelSize())
        view.setSource(result)
        levels.setView(None)                          # the projection's own contrast
        low, high = klnimage.KLNImageAutoLevels.percentiles(result, 0, [0.1, 99.9])
        view.setLevels(low, high)
        label.setText(f'maximum of {projection.resultSliceCount()} slices')
        if args.grab:
            QtCore.QTimer.singleShot(0, lambda: app.exit(0 if window.grab().save(args.grab) else 1))

    projection.finished.connect(show_projection)

    layout = QtWidgets.QVBoxLayout(window)
    layout.addWidget(view, 1)
    row = QtWidgets.QHBoxLayout()
    row.addWidget(slider, 1)
    row.addWidget(label)
    row.addWidget(project)
    layout.addLayout(row)
    window.resize(600, 400)
    window.show()

    if args.grab:
        QtCore.QTimer.singleShot(0, project.click)
    return app.exec()


if __name__ == '__main__':
    sys.exit(main())
