# SPDX-License-Identifier: BSD-3-Clause
"""Signals reach Python with their documented arguments."""

import pytest

import klnimage
from conftest import qt

Qt = qt.QtCore.Qt
QTest = qt.QtTest.QTest


def record(signal):
    calls = []
    signal.connect(lambda *arguments: calls.append(arguments))
    return calls


def shown(view, zoom_in=1):
    view.resize(200, 160)
    view.setZoomIn(zoom_in)
    view.show()
    assert QTest.qWaitForWindowExposed(view)
    view.repaint()


def test_zoom_setters_emit_the_value_on_every_call(view):
    zoom_in = record(view.zoomInChanged)
    zoom_out = record(view.zoomOutChanged)
    view.setZoomIn(3)
    view.setZoomIn(3)
    view.setZoomOut(2)
    assert zoom_in == [(3,), (3,)]
    assert zoom_out == [(2,)]


@pytest.mark.parametrize('transfer, expected', [
    (False, (40, 30)),
    # 4:1 on the 500 x 500 picture from (10, 20): the frame fills the widget.
    (True, (10 + 40 // 4, 20 + 30 // 4)),
], ids=['widget coordinates', 'image coordinates'])
def test_pointer_signals_carry_buttons_modifiers_and_position(view, transfer, expected):
    view.originX, view.originY = 10, 20
    view.setCoordinationTransfer(transfer)
    shown(view, zoom_in=4)
    pressed = record(view.mousePressed)
    released = record(view.mouseReleased)
    real = []
    view.mousePressed.connect(lambda *a: real.append((view.realPosX(), view.realPosY())))

    QTest.mousePress(view, Qt.MouseButton.LeftButton, Qt.KeyboardModifier.NoModifier,
                     qt.QtCore.QPoint(40, 30))
    QTest.mouseRelease(view, Qt.MouseButton.LeftButton, Qt.KeyboardModifier.NoModifier,
                       qt.QtCore.QPoint(40, 30))

    assert len(pressed) == 1 and len(released) == 1
    buttons, modifiers, x, y = pressed[0]
    assert buttons & Qt.MouseButton.LeftButton
    assert (x, y) == expected
    button, _, rx, ry = released[0]
    assert button == Qt.MouseButton.LeftButton
    assert (rx, ry) == expected
    if transfer:
        # The real position is stored before the signal, with its fraction.
        assert real == [(10 + 40 / 4, 20 + 30 / 4)]
    else:
        assert real == [(0.0, 0.0)]


def test_mouse_moved_reports_the_image_pixel_under_the_pointer(view):
    view.setCoordinationTransfer(True)
    shown(view, zoom_in=8)
    moved = record(view.mouseMoved)
    QTest.mouseMove(view, qt.QtCore.QPoint(84, 43))
    assert moved and moved[-1][2:] == (84 // 8, 43 // 8)
    assert view.mapToImage(qt.QtCore.QPointF(84, 43)) == qt.QtCore.QPointF(84 / 8, 43 / 8)


@pytest.mark.parametrize('signal, event_type, trigger', [
    ('keyPressed', 'KeyPress', lambda v: QTest.keyPress(v, Qt.Key.Key_A)),
    ('keyReleased', 'KeyRelease', lambda v: QTest.keyRelease(v, Qt.Key.Key_A)),
    ('resized', 'Resize', lambda v: v.resize(123, 45)),
    ('moved', 'Move', lambda v: v.move(17, 19)),
    ('hided', 'Hide', lambda v: v.hide()),
    ('changed', 'EnabledChange', lambda v: v.setEnabled(False)),
    ('painted', 'Paint', lambda v: v.repaint()),
], ids=lambda value: value if isinstance(value, str) else '')
def test_event_signals_hand_over_the_event(view, signal, event_type, trigger):
    shown(view)
    types = []
    getattr(view, signal).connect(lambda event: types.append(event.type()))
    trigger(view)
    assert getattr(qt.QtCore.QEvent.Type, event_type) in types


def test_entered_hands_over_an_enter_event(view):
    shown(view)
    events = []
    view.entered.connect(lambda event: events.append(
            (event.type(), isinstance(event, qt.QtGui.QEnterEvent))))
    qt.QtWidgets.QApplication.sendEvent(
            view, qt.QtGui.QEnterEvent(qt.QtCore.QPointF(5, 5), qt.QtCore.QPointF(5, 5),
                                       qt.QtCore.QPointF(5, 5)))
    assert events == [(qt.QtCore.QEvent.Type.Enter, True)]


def test_a_receiver_draws_on_the_frame_with_the_painter(view):
    view.setArray(__import__('numpy').full((50, 50), 255, 'uint8'))
    view.setZoomIn(2)
    view.resize(100, 100)
    arguments = []

    def draw(painter, x, y, w, h):
        arguments.append((x, y, w, h))
        painter.fillRect(0, 0, 10, 10, qt.QtGui.QColor(0, 0, 255))

    view.directlyPainted.connect(draw)
    vector = record(view.vectorPainted)
    frame = view.grab().toImage()
    assert arguments == [(0, 0, 100, 100)]
    assert [a[1:] for a in vector] == [(0, 0, 0, 0)]
    assert frame.pixelColor(5, 5) == qt.QtGui.QColor(0, 0, 255)
    assert frame.pixelColor(15, 15) == qt.QtGui.QColor(255, 255, 255)


def test_a_python_painter_handed_to_render_frame_stays_python_s(view):
    view.resize(30, 30)
    target = qt.QtGui.QImage(30, 30, qt.QtGui.QImage.Format.Format_ARGB32)
    painter = qt.QtGui.QPainter(target)
    view.renderFrame(painter)
    painter.fillRect(0, 0, 1, 1, qt.QtGui.QColor(0, 0, 0))
    painter.end()


def test_a_python_subclass_reimplements_a_handler_and_keeps_the_signal(app):
    class Counting(klnimage.KLNImage):
        def __init__(self):
            super().__init__()
            self.presses = 0

        def mousePressEvent(self, event):
            self.presses += 1
            super().mousePressEvent(event)

    view = Counting()
    shown(view)
    pressed = record(view.mousePressed)
    QTest.mousePress(view, Qt.MouseButton.LeftButton, Qt.KeyboardModifier.NoModifier,
                     qt.QtCore.QPoint(3, 4))
    assert view.presses == 1
    assert [p[2:] for p in pressed] == [(3, 4)]
    view.close()


def test_planned_views_map_as_the_widget_does(view):
    view.resize(120, 90)
    view.setZoomIn(3)
    view.originX, view.originY = 5, 7
    view.repaint()
    frame = klnimage.KLNImage.frameRectFor(view.size(), view.image.size(),
                                           qt.QtCore.QPoint(5, 7), 3, 1, True)
    assert frame == view.frameRect()
    position = qt.QtCore.QPointF(40.0, 31.0)
    planned = klnimage.KLNImage.mapToImageFor(position, qt.QtCore.QPoint(5, 7),
                                              qt.QtCore.QPointF(frame.topLeft()), 3, 1)
    assert planned == view.mapToImage(position)
