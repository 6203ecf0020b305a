# SPDX-License-Identifier: BSD-3-Clause
"""The navigator from Python: wheel zoom about the pointer, drag pan, keys,
linked views."""

import math

import numpy as np

import klnimage
from conftest import qt

QtCore, QtGui, QtTest = qt.QtCore, qt.QtGui, qt.QtTest


def wheel(view, x, y, angle):
    position = QtCore.QPointF(x, y)
    event = QtGui.QWheelEvent(position, QtCore.QPointF(view.mapToGlobal(position.toPoint())),
                              QtCore.QPoint(), QtCore.QPoint(0, angle),
                              QtCore.Qt.MouseButton.NoButton,
                              QtCore.Qt.KeyboardModifier.NoModifier,
                              QtCore.Qt.ScrollPhase.NoScrollPhase, False)
    qt.QtWidgets.QApplication.sendEvent(view, event)


def pixel_under(view, x, y):
    p = view.mapToImage(QtCore.QPointF(x, y))
    return math.floor(p.x()), math.floor(p.y())


def test_wheel_keeps_the_pixel_under_the_pointer_and_links_views(view, app):
    samples = np.zeros((400, 600), np.uint16)
    other = klnimage.KLNImage()
    for v in (view, other):
        v.resize(120, 80)
        v.setSource(klnimage.sourceFromArray(samples))
    navigator = klnimage.KLNImageNavigator()
    navigator.addView(view)
    navigator.addView(other)
    changes = []
    navigator.viewChanged.connect(lambda: changes.append(navigator.zoomIn()))
    navigator.setOrigin(QtCore.QPoint(200, 100))
    before = pixel_under(view, 37, 21)
    wheel(view, 37, 21, 240)
    assert (view.zoomIn(), view.zoomOut()) == (3, 1)
    assert pixel_under(view, 37, 21) == before
    assert (other.zoomIn(), other.originX, other.originY) == (3, view.originX, view.originY)
    QtTest.QTest.keyClick(other, QtCore.Qt.Key.Key_F)
    assert navigator.isFitting()
    assert (view.zoomIn(), view.zoomOut()) == (1, 5)
    assert changes == [1, 3, 1]
    assert navigator.views() == [view, other]
    navigator.setInteractions(klnimage.KLNImageNavigator.Interaction.KeyNavigation)
    wheel(view, 0, 0, 120)
    assert view.zoomIn() == 1
    other.deleteLater()
