# SPDX-License-Identifier: BSD-3-Clause
"""A Designer form with the widget, through uic.loadUi and through pyuic."""

import importlib.util
import os
import subprocess
import sys

import pytest

import klnimage
from conftest import QT_MAJOR, SOURCE_DIR, qt

FORM = os.path.join(SOURCE_DIR, 'tests', 'library', 'forms', 'klnimageform.ui')


def check_form_view(form):
    view = form.findChild(klnimage.KLNImage, 'imageView')
    assert type(view) is klnimage.KLNImage
    assert view.geometry() == qt.QtCore.QRect(10, 20, 105, 105)
    assert (view.zoomIn(), view.zoomOut(), view.grid(), view.gridMark()) == (4, 3, True, 5)
    assert view.gridColor() == qt.QtGui.QColor(255, 0, 0)
    assert view.gridMarkColor() == qt.QtGui.QColor(0, 128, 255, 128)
    assert view.gridGapX() == 2.5
    assert view.coordinationTransfer() and view.centerBase() and not view.centerCoordinate()
    return view


def test_load_ui_creates_the_widget_from_the_klnimage_module(app):
    form = qt.uic.loadUi(FORM)
    check_form_view(form)


def test_pyuic_code_imports_the_widget_from_the_klnimage_module(app, tmp_path):
    module_path = tmp_path / 'ui_klnimageform.py'
    subprocess.run([sys.executable, '-m', 'PyQt{}.uic.pyuic'.format(QT_MAJOR), FORM,
                    '-o', str(module_path)], check=True)
    assert 'from klnimage import KLNImage' in module_path.read_text()
    module_spec = importlib.util.spec_from_file_location('ui_klnimageform', module_path)
    generated = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(generated)
    form = qt.QtWidgets.QWidget()
    generated.Ui_KLNImageForm().setupUi(form)
    assert form.windowTitle() == 'Image view'
    check_form_view(form)
