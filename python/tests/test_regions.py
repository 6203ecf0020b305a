# SPDX-License-Identifier: BSD-3-Clause
"""Regions of interest from Python: statistics against NumPy, the pool's
result, drawing with the mouse, JSON."""

import numpy as np
import pytest

import klnimage
from conftest import qt

QtCore, QtTest = qt.QtCore, qt.QtTest
Region = klnimage.KLNImageRegion


def points(*xy):
    return [QtCore.QPointF(x, y) for x, y in xy]


@pytest.mark.parametrize('dtype', [np.uint8, np.int8, np.uint16, np.int16, np.uint32, np.int32,
                                   np.float32, np.float64])
def test_statistics_are_numpys(app, dtype):
    rng = np.random.default_rng(7)
    array = rng.integers(-100 if np.dtype(dtype).kind != 'u' else 0, 200,
                         (40, 50, 3)).astype(dtype)
    if np.dtype(dtype).kind == 'f':
        array[5, 7, 1] = np.nan
    source = klnimage.sourceFromArray(array)
    region = Region(Region.Shape.Rectangle, points((3, 4), (30.5, 21)))
    stats = region.statistics(source)
    assert len(stats) == 3
    block = array[4:21, 3:30].astype(np.float64)   # middles inside: rows 4-20, columns 3-29
    for c, s in enumerate(stats):
        values = block[..., c]
        finite = values[~np.isnan(values)]
        assert (s.count, s.nanCount) == (finite.size, values.size - finite.size)
        assert (s.min, s.max, s.sum) == (finite.min(), finite.max(), finite.sum())
        assert s.mean == pytest.approx(finite.mean(), rel=1e-12)
        assert s.std == pytest.approx(finite.std(ddof=1), rel=1e-12)
    assert region.statistics(source, 2).sum == stats[2].sum

    job = klnimage.KLNImageRegionStatisticsJob()
    job.setSynchronousLimit(0)
    done = []
    job.finished.connect(lambda: done.append(job.statistics()))
    job.start(region, source)
    assert QtTest.QSignalSpy(job.finished).wait(10000) or done
    assert [(s.count, s.mean, s.std) for s in done[0]] == [(s.count, s.mean, s.std) for s in stats]


def test_profile_and_csv(app):
    array = np.arange(100, dtype=np.uint16).reshape(10, 10)
    source = klnimage.sourceFromArray(array)
    profile = Region(Region.Shape.Line, points((0.5, 0.5), (4.5, 0.5))).profile(source)
    assert [p.values[0] for p in profile] == [0, 1, 2, 3, 4]
    assert [p.distance for p in profile] == [0, 1, 2, 3, 4]
    assert Region.profileCsv(profile).splitlines()[:2] == ['distance,x,y,value', '0,0,0,0']


def test_json_round_trip_and_refusal(app):
    regions = [Region(Region.Shape.Ellipse, points((1, 2), (7, 9))),
               Region(Region.Shape.Points, points((3, 3), (4.5, 1)))]
    loaded, error = Region.fromJsonDocument(Region.toJsonDocument(regions))
    assert (loaded, error) == (regions, '')
    loaded, error = Region.fromJsonDocument(QtCore.QByteArray(b'[{"shape": "circle"}]'))
    assert loaded == [] and 'region 0' in error


def test_drawing_with_the_mouse(view, app):
    view.setSource(klnimage.sourceFromArray(np.zeros((100, 100), np.uint8)))
    view.setCenterCoordinate(False)
    view.resize(120, 120)
    tool = klnimage.KLNImageRegionTool(view)
    tool.setView(view)
    tool.setDrawingShape(Region.Shape.Line)
    finished = []
    tool.regionFinished.connect(finished.append)
    QtTest.QTest.mousePress(view, QtCore.Qt.MouseButton.LeftButton, QtCore.Qt.KeyboardModifier.NoModifier,
                            QtCore.QPoint(10, 20))
    QtTest.QTest.mouseMove(view, QtCore.QPoint(40, 60))
    QtTest.QTest.mouseRelease(view, QtCore.Qt.MouseButton.LeftButton,
                              QtCore.Qt.KeyboardModifier.NoModifier, QtCore.QPoint(40, 60))
    assert finished == [0]
    assert tool.regions()[0].shape() == Region.Shape.Line
    assert tool.regions()[0].points()[0] == QtCore.QPointF(10, 20)
    tool.setDrawingShape(klnimage.KLNImageRegionTool.NoShape)
    assert tool.drawingShape() == -1
    QtTest.QTest.keyClick(view, QtCore.Qt.Key.Key_Delete)
    assert tool.regions() == []
