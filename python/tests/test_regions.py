# SPDX-License-Identifier: BSD-3-Clause
"""Regions from Python: statistics and profiles against NumPy, JSON round
trip, a rectangle drawn with the mouse."""

import numpy as np
import pytest

import klnimage
from conftest import qt

QtCore, QtTest = qt.QtCore, qt.QtTest
Region = klnimage.KLNImageRegion
P = QtCore.QPointF


def test_statistics_and_profile_are_numpys():
    rng = np.random.default_rng(5)
    samples = rng.normal(50.0, 9.0, (40, 30))
    samples[12, 7] = np.nan
    source = klnimage.sourceFromArray(samples)
    s = Region(Region.Shape.Rectangle, [P(3, 10), P(20, 30)]).statistics(source)
    block = samples[10:30, 3:20]
    finite = block[~np.isnan(block)]
    assert (s.count, s.nanCount) == (finite.size, 1)
    assert (s.min, s.max, s.sum) == pytest.approx((finite.min(), finite.max(), finite.sum()))
    assert s.mean == pytest.approx(finite.mean(), rel=1e-12)
    assert s.std == pytest.approx(finite.std(ddof=1), rel=1e-12)
    profile = Region(Region.Shape.Line, [P(0.5, 5.5), P(9.5, 5.5)]).profile(source)
    assert [p.values[0] for p in profile] == list(samples[5, 0:10])
    assert 'distance,x,y,value' in Region.profileCsv(profile)


def test_json_round_trip():
    regions = [Region(Region.Shape.Ellipse, [P(1, 2), P(5, 8)]),
               Region(Region.Shape.Points, [P(3, 3), P(4.5, 1)])]
    back, ok = Region.fromJsonDocument(Region.toJsonDocument(regions))
    assert ok and back == regions


def test_a_rectangle_drawn_with_the_mouse(view, app):
    view.resize(100, 100)
    view.setCenterCoordinate(False)
    tool = klnimage.KLNImageRegionTool(view)
    tool.setView(view)
    # drawingShape is an int: PyQt6's enums give theirs as value.
    shape = Region.Shape.Rectangle
    tool.setDrawingShape(getattr(shape, 'value', shape))
    left = QtCore.Qt.MouseButton.LeftButton
    none = QtCore.Qt.KeyboardModifier.NoModifier
    view.show()
    assert QtTest.QTest.qWaitForWindowExposed(view)
    QtTest.QTest.mousePress(view, left, none, QtCore.QPoint(10, 20))
    QtTest.QTest.mouseMove(view, QtCore.QPoint(40, 50))
    QtTest.QTest.mouseRelease(view, left, none, QtCore.QPoint(40, 50))
    assert tool.regions() == [Region(Region.Shape.Rectangle, [P(10, 20), P(40, 50)])]
