# SPDX-License-Identifier: BSD-3-Clause
"""What the module tells about itself: its version, a docstring for every
member, and the widget's picture for Jupyter."""

import os
import re

import numpy as np
import pytest

import klnimage
from conftest import SOURCE_DIR, qt


def test_version_is_the_librarys():
    with open(os.path.join(SOURCE_DIR, 'CMakeLists.txt')) as cmake:
        version = re.search(r'project\(KLNImage\s+VERSION\s+([0-9.]+)', cmake.read()).group(1)
    assert klnimage.__version__ == version


class Rows(klnimage.KLNImageSource):
    def readRow(self, y, columns):
        return None


INSTANCES = {
    'KLImage': lambda: klnimage.KLImage(),
    'KLNImage': lambda: klnimage.KLNImage(),
    'KLNImageSource': lambda: Rows(),
    'KLNImageBufferSource': lambda: klnimage.KLNImageBufferSource(),
    'KLNImageChannelsSource': lambda: klnimage.KLNImageChannelsSource(),
    'KLNImageNavigator': lambda: klnimage.KLNImageNavigator(),
    'KLNImageAutoLevels': lambda: klnimage.KLNImageAutoLevels(),
    'KLNImageHistogram': lambda: klnimage.KLNImageHistogram(),
    'KLNImageRegion': lambda: klnimage.KLNImageRegion(),
    'KLNImageRegionStatisticsJob': lambda: klnimage.KLNImageRegionStatisticsJob(),
    'KLNImageRegionTool': lambda: klnimage.KLNImageRegionTool(),
    'KLNImagePixelSize': lambda: klnimage.KLNImagePixelSize(),
    'KLNImageFitsCoordinates': lambda: klnimage.KLNImageFitsCoordinates(),
    'KLNImageStackSource': lambda: klnimage.KLNImageStackSource(),
    'KLNImageStackLevels': lambda: klnimage.KLNImageStackLevels(),
    'KLNImageProjection': lambda: klnimage.KLNImageProjection(),
    'KLNImageScaleBar': lambda: klnimage.KLNImageScaleBar(),
}


@pytest.mark.parametrize('name', list(INSTANCES))
def test_every_member_says_more_than_its_signature(app, name):
    cls = getattr(klnimage, name)
    instance = INSTANCES[name]()
    undocumented = []
    for member, value in vars(cls).items():
        if member.startswith('__'):
            continue
        kind = type(value).__name__
        if kind == 'pyqtSignal':
            # A signal's own text is on the bound signal.
            doc = getattr(instance, member).__doc__
        elif kind == 'methoddescriptor':
            doc = getattr(cls, member).__doc__
        else:
            # Enums, their values and public variables carry no docstring of
            # their own: the class's names them (a numbered run such as
            # spareValue1 to spareValue7 by its first and last).
            stem = re.sub(r'\d+$', '', member)
            if member not in cls.__doc__ and stem + '1' not in cls.__doc__:
                enum = next((e for e in vars(cls).values()
                             if isinstance(e, type) and hasattr(e, member)), None)
                if enum is None or enum.__name__ not in cls.__doc__:
                    undocumented.append(member)
            continue
        # sip puts the signatures first, then a blank line, then the text.
        if not (doc or '').partition('\n\n')[2].strip():
            undocumented.append(member)
    assert undocumented == []
    for function in ('imageFromArray', 'sourceFromArray', 'stackFromArray', 'showChannels'):
        assert getattr(klnimage, function).__doc__.partition('\n\n')[2].strip()


def test_the_widget_shows_in_jupyter_as_its_frame(view):
    view.setArray(np.eye(3, 4, dtype=np.uint8) * 200)
    view.setZoomIn(4)
    view.resize(40, 30)
    png = view._repr_png_()
    assert png.startswith(b'\x89PNG\r\n\x1a\n')
    shown = qt.QtGui.QImage.fromData(png, 'PNG')
    assert shown.size() == view.size()
    # The diagonal at 4:1, drawn where the frame lies.
    frame = view.frameRect()
    assert shown.pixelColor(frame.x() + 6, frame.y() + 6).red() == 200
    assert shown.pixelColor(frame.x() + 6, frame.y() + 2).red() == 0
    assert shown.convertToFormat(qt.QtGui.QImage.Format.Format_RGB32) == \
        view.grab().toImage().convertToFormat(qt.QtGui.QImage.Format.Format_RGB32)
