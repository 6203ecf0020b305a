# SPDX-License-Identifier: BSD-3-Clause
"""The histogram from Python: counts in the samples' own values, a marker
dragged with the mouse sets the view's levels."""

import numpy as np

import klnimage
from conftest import qt

QtCore, QtTest = qt.QtCore, qt.QtTest


def test_dragging_the_low_marker_sets_the_views_levels(view, app):
    samples = np.arange(64 * 64, dtype=np.uint16).reshape(64, 64)
    view.setSource(klnimage.sourceFromArray(samples))
    view.setLevels(0, 4095)
    histogram = klnimage.KLNImageHistogram()
    histogram.resize(265, 100)
    histogram.setView(view)
    assert (histogram.minimum(), histogram.maximum()) == (0.0, 4095.0)
    assert sum(histogram.counts()) == 64 * 64
    histogram.show()
    assert QtTest.QTest.qWaitForWindowExposed(histogram)
    seen = []
    histogram.levelsChanged.connect(lambda low, high: seen.append((low, high)))
    start, end = histogram.positionOf(0), histogram.positionOf(2000)
    left = QtCore.Qt.MouseButton.LeftButton
    none = QtCore.Qt.KeyboardModifier.NoModifier
    QtTest.QTest.mousePress(histogram, left, none, QtCore.QPoint(start, 50))
    QtTest.QTest.mouseMove(histogram, QtCore.QPoint(end, 50))
    QtTest.QTest.mouseRelease(histogram, left, none, QtCore.QPoint(end, 50))
    low = histogram.valueAt(end)
    assert seen[-1] == (low, 4095.0)
    assert (view.lowLevel(), view.highLevel()) == (low, 4095.0)
    histogram.deleteLater()
