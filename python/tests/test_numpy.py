# SPDX-License-Identifier: BSD-3-Clause
"""NumPy arrays as the widget's picture, without copies."""

import gc
import sys

import numpy as np
import pytest

import klnimage
from conftest import qt

QImage = qt.QtGui.QImage
Format = QImage.Format


def address(image):
    return int(image.constBits())


def channels(image, x, y):
    """The stored channel values of one pixel, as the array holds them."""
    depth = {Format.Format_Grayscale8: (1, np.uint8), Format.Format_RGB888: (3, np.uint8),
             Format.Format_RGBA8888: (4, np.uint8), Format.Format_Grayscale16: (1, np.uint16),
             Format.Format_RGBA64: (4, np.uint16)}[image.format()]
    count, dtype = depth
    size = np.dtype(dtype).itemsize * count
    line = image.constScanLine(y)
    line.setsize(image.bytesPerLine())
    return tuple(np.frombuffer(line.asstring(), dtype)[x * count:x * count + count])


RNG = np.random.default_rng(7)

LAYOUTS = {
    'uint8 2-D': (RNG.integers(0, 256, (9, 13), dtype=np.uint8), Format.Format_Grayscale8),
    'uint8 one channel': (RNG.integers(0, 256, (9, 13, 1), dtype=np.uint8), Format.Format_Grayscale8),
    'uint8 RGB': (RNG.integers(0, 256, (9, 13, 3), dtype=np.uint8), Format.Format_RGB888),
    'uint8 RGBA': (RNG.integers(0, 256, (9, 13, 4), dtype=np.uint8), Format.Format_RGBA8888),
    'uint16 2-D': (RNG.integers(0, 65536, (9, 13), dtype=np.uint16), Format.Format_Grayscale16),
    'uint16 RGBA': (RNG.integers(0, 65536, (9, 13, 4), dtype=np.uint16), Format.Format_RGBA64),
    'little-endian uint16': (RNG.integers(0, 65536, (9, 13)).astype('<u2'), Format.Format_Grayscale16),
    # Strided views that keep rows of adjacent pixels: no copy either.
    'every second row': (RNG.integers(0, 256, (18, 13), dtype=np.uint8)[::2], Format.Format_Grayscale8),
    'a region of a larger picture': (RNG.integers(0, 256, (30, 40, 4), dtype=np.uint8)[5:14, 7:20],
                                     Format.Format_RGBA8888),
    'padded rows': (np.lib.stride_tricks.as_strided(
        RNG.integers(0, 65536, 9 * 16, dtype=np.uint16), (9, 13), (32, 2)), Format.Format_Grayscale16),
    'read-only': (np.frombuffer(bytes(range(117)), np.uint8).reshape(9, 13), Format.Format_Grayscale8),
}


@pytest.mark.parametrize('array, expected_format', list(LAYOUTS.values()), ids=list(LAYOUTS))
def test_arrays_become_images_over_their_own_memory(app, array, expected_format):
    image = klnimage.imageFromArray(array)
    assert image.format() == expected_format
    assert (image.width(), image.height()) == (array.shape[1], array.shape[0])
    assert address(image) == array.__array_interface__['data'][0]
    assert image.bytesPerLine() == array.strides[0]
    for y, x in [(0, 0), (4, 7), (8, 12)]:
        assert channels(image, x, y) == tuple(np.atleast_1d(array[y, x]))


REFUSED = {
    'float32 needs levels': (np.zeros((4, 4), np.float32), TypeError),
    'int32': (np.zeros((4, 4), np.int32), TypeError),
    'bool RGB': (np.zeros((4, 4, 3), bool), ValueError),
    'big-endian uint16': (np.zeros((4, 4), '>u2'), TypeError),
    'two channels': (np.zeros((4, 4, 2), np.uint8), ValueError),
    'uint16 RGB': (np.zeros((4, 4, 3), np.uint16), ValueError),
    '1-D': (np.zeros(16, np.uint8), ValueError),
    '4-D': (np.zeros((2, 2, 2, 2), np.uint8), ValueError),
    'empty': (np.zeros((0, 5), np.uint8), ValueError),
    'transposed': (np.zeros((5, 7), np.uint8).T, ValueError),
    'every second column': (np.zeros((5, 8), np.uint8)[:, ::2], ValueError),
    'flipped rows': (np.zeros((5, 8), np.uint8)[::-1], ValueError),
    'channels in planes': (np.zeros((3, 4, 5), np.uint8).transpose(1, 2, 0), ValueError),
    'rows off their alignment': (np.frombuffer(bytes(1 + 4 * 4 * 4), np.uint8)[1:].reshape(4, 4, 4), ValueError),
    'not an array': ('pixels', TypeError),
}


@pytest.mark.parametrize('array, error', list(REFUSED.values()), ids=list(REFUSED))
def test_arrays_without_a_qimage_layout_are_refused(app, array, error):
    with pytest.raises(error):
        klnimage.imageFromArray(array)


def test_the_widget_shows_the_array_live_and_keeps_it_alive(view):
    array = np.zeros((20, 30), np.uint8)
    base = array.__array_interface__['data'][0]
    view.setArray(array)
    view.resize(60, 40)
    view.setZoomIn(2)
    assert address(view.image) == base
    array[5, 10] = 200
    frame = view.grab().toImage()
    assert frame.pixelColor(10 * 2, 5 * 2) == qt.QtGui.QColor(200, 200, 200)

    # The widget's picture holds the array: dropping every name of it is safe.
    del array
    gc.collect()
    frame = view.grab().toImage()
    assert frame.pixelColor(21, 11) == qt.QtGui.QColor(200, 200, 200)
    assert address(view.image) == base


def test_the_array_is_released_when_the_last_image_goes(app):
    array = np.zeros((4, 4), np.uint8)
    unused = sys.getrefcount(array)
    image = klnimage.imageFromArray(array)
    copy = QImage(image)
    assert sys.getrefcount(array) == unused + 1
    del image
    gc.collect()
    assert sys.getrefcount(array) == unused + 1
    del copy
    gc.collect()
    assert sys.getrefcount(array) == unused
