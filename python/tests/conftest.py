# SPDX-License-Identifier: BSD-3-Clause
"""Shared fixtures: the PyQt of the build under test and one application.

KLNIMAGE_QT_MAJOR (5 or 6) chooses PyQt5 or PyQt6, KLNIMAGE_CPP_FRAMES names
the C++ helper that renders the same views, KLNIMAGE_SOURCE_DIR the source
tree; the build's test sets all three.
"""

import importlib
import os
import sys
import types

import pytest

QT_MAJOR = int(os.environ.get('KLNIMAGE_QT_MAJOR', '5'))
SOURCE_DIR = os.environ.get(
        'KLNIMAGE_SOURCE_DIR',
        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def _pyqt():
    names = ('QtCore', 'QtGui', 'QtWidgets', 'QtTest', 'uic')
    return types.SimpleNamespace(**{
        name: importlib.import_module('PyQt{}.{}'.format(QT_MAJOR, name))
        for name in names})


qt = _pyqt()


@pytest.fixture(scope='session')
def app():
    application = qt.QtWidgets.QApplication.instance() or qt.QtWidgets.QApplication(
            [sys.argv[0]])
    yield application


@pytest.fixture
def view(app):
    """A shown KLNImage, deleted after the test."""
    import klnimage
    widget = klnimage.KLNImage()
    yield widget
    if not _deleted(widget):
        widget.close()
        widget.deleteLater()
    app.sendPostedEvents(None, qt.QtCore.QEvent.Type.DeferredDelete)


def _deleted(widget):
    sip = importlib.import_module('PyQt{}.sip'.format(QT_MAJOR))
    return sip.isdeleted(widget)


def same_pixels(first, second):
    """Whether two QImages hold the same pixels, whatever their formats."""
    argb = qt.QtGui.QImage.Format.Format_ARGB32
    return first.convertToFormat(argb) == second.convertToFormat(argb)
