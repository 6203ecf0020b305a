# SPDX-License-Identifier: BSD-3-Clause
"""The widget driven from Python draws the same frames as driven from C++."""

import os
import subprocess

import numpy as np
import pytest

import klnimage
from conftest import qt, same_pixels

CPP_FRAMES = os.environ.get('KLNIMAGE_CPP_FRAMES')

# A picture whose every pixel differs from its neighbours, so that a frame
# shifted or scaled by one pixel shows.
ROWS, COLUMNS = np.mgrid[0:40, 0:60]
PICTURE = np.dstack([(ROWS * 37 + COLUMNS * 11) % 256, (ROWS * 5) % 256,
                     (COLUMNS * 13) % 256, np.full_like(ROWS, 255)]).astype(np.uint8)
OVERLAY = np.zeros((7, 9, 4), np.uint8)
OVERLAY[..., 1] = 255
OVERLAY[..., 3] = np.where((np.arange(9) % 2) == 0, 255, 128)

VIEWS = {
    '1:1 centred': ['size=90x70'],
    '8:1 with grid and marks': ['size=120x100', 'zoom=8:1', 'grid=1', 'mark=4',
                                'gridColor=#202020', 'markColor=#ff0000'],
    '3:1 from an origin, top-left': ['size=100x80', 'zoom=3:1', 'origin=17,9',
                                     'centerCoordinate=0'],
    '1:3 zoomed out': ['size=50x40', 'zoom=1:3'],
    '5:2 with grid gaps': ['size=110x90', 'zoom=5:2', 'grid=1', 'gap=2,3'],
    'overlay centred on its anchor': ['size=100x100', 'zoom=4:1', 'overlayAt=8,6',
                                      'centerBase=1', 'overlay=OVERLAY'],
    'receiver draws a cross': ['size=100x90', 'zoom=2:1', 'cross=1'],
    'origin past the picture': ['size=60x60', 'origin=70,50'],
}


def configure_from_python(view, settings):
    """The Python twin of the C++ helper's NAME=VALUE settings."""
    for setting in settings:
        name, value = setting.split('=', 1)
        if name == 'size':
            view.resize(*map(int, value.split('x')))
        elif name == 'zoom':
            zoom_in, zoom_out = map(int, value.split(':'))
            view.setZoomIn(zoom_in)
            view.setZoomOut(zoom_out)
        elif name == 'origin':
            view.originX, view.originY = map(int, value.split(','))
        elif name == 'grid':
            view.setGrid(value == '1')
        elif name == 'gap':
            gap_x, gap_y = map(float, value.split(','))
            view.setGridGapX(gap_x)
            view.setGridGapY(gap_y)
        elif name == 'mark':
            view.setGridMark(int(value))
        elif name == 'gridColor':
            view.setGridColor(qt.QtGui.QColor(value))
        elif name == 'markColor':
            view.setGridMarkColor(qt.QtGui.QColor(value))
        elif name == 'overlay':
            view.overlayImage = klnimage.imageFromArray(OVERLAY)
            view.overlayEnabled = True
            view.overlayVisible = True
        elif name == 'overlayAt':
            view.overlayRect = qt.QtCore.QRect(*map(int, value.split(',')), 0, 0)
        elif name == 'centerBase':
            view.setCenterBase(value == '1')
        elif name == 'centerCoordinate':
            view.setCenterCoordinate(value == '1')
        elif name == 'cross':
            def cross(painter, x, y, w, h):
                painter.setPen(qt.QtGui.QColor(255, 0, 0))
                painter.drawLine(0, 0, w - 1, h - 1)
                painter.drawLine(0, h - 1, w - 1, 0)
            view.directlyPainted.connect(cross)
        else:
            raise ValueError(name)


@pytest.mark.skipif(not CPP_FRAMES, reason='needs the C++ helper of a build')
@pytest.mark.parametrize('settings', list(VIEWS.values()), ids=list(VIEWS))
def test_python_draws_the_frames_cpp_draws(view, tmp_path, settings):
    picture_path = str(tmp_path / 'picture.png')
    overlay_path = str(tmp_path / 'overlay.png')
    assert klnimage.imageFromArray(PICTURE).save(picture_path)
    assert klnimage.imageFromArray(OVERLAY).save(overlay_path)
    expected_path = str(tmp_path / 'expected.png')
    cpp_settings = [s.replace('OVERLAY', overlay_path) for s in settings]
    # The C++ side shows the picture as the array's own format.
    subprocess.run([CPP_FRAMES, 'render', picture_path, expected_path, 'format=RGBA8888']
                   + cpp_settings, check=True)

    view.setArray(PICTURE)
    configure_from_python(view, settings)
    frame = view.grab().toImage()

    expected = qt.QtGui.QImage(expected_path)
    assert frame.size() == expected.size()
    assert same_pixels(frame, expected)
