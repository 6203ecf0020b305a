# SPDX-License-Identifier: BSD-3-Clause
"""Which NumPy element types and layouts imageFromArray() and
sourceFromArray() take, whether they show the array's own memory or a
copy, and what they say when they refuse one."""

import numpy as np
import pytest

import klnimage
from conftest import qt

Format = qt.QtGui.QImage.Format
Type = klnimage.KLNImageSource.SampleType
RNG = np.random.default_rng(11)


def ramp(dtype, shape=(5, 7)):
    return (np.arange(np.prod(shape)) % 50).reshape(shape).astype(dtype)


# name: (array, channel_axis, what the source does, what the image does).
# An outcome is ('view', type) for the array's own memory, ('copy', type) for
# a copy, or (exception, words of its message).
CASES = {
    'uint8': (ramp(np.uint8), -1, ('view', Type.UInt8), ('view', Format.Format_Grayscale8)),
    'uint16 RGBA': (ramp(np.uint16, (5, 7, 4)), -1, ('view', Type.UInt16), ('view', Format.Format_RGBA64)),
    'float64': (ramp(np.float64), -1, ('view', Type.Float64),
                (TypeError, 'float64 samples have no QImage format')),
    'big-endian uint16': (ramp('>u2'), -1, ('view', Type.UInt16),
                          (TypeError, "big-endian uint16 samples have no QImage format: QImage holds samples in the machine's byte order")),
    'int64, NumPy\'s default': (ramp(np.int64), -1, ('copy', Type.Float64),
                                (TypeError, 'int64 samples have no QImage format: their values need levels')),
    'int64 beyond 2**53': (np.array([[2 ** 53 + 1, -2 ** 63], [2 ** 62 + 3, 7]], np.int64), -1,
                           ('copy', Type.Float64), (TypeError, 'sourceFromArray(array)')),
    'uint64': (np.array([[2 ** 64 - 1, 0], [5, 2 ** 53 + 1]], np.uint64), -1, ('copy', Type.Float64),
               (TypeError, 'uint64 samples have no QImage format')),
    'big-endian int64, transposed': (ramp('>i8', (7, 5)).T, -1, ('copy', Type.Float64),
                                     (TypeError, 'big-endian int64 samples')),
    'float16': (np.array([[0.5, -2.0, np.inf], [np.nan, 65504.0, 1e-7]], np.float16), -1,
                ('copy', Type.Float32), (TypeError, 'float16 samples have no QImage format')),
    'float16 RGB': (ramp(np.float16, (5, 7, 3)), -1, ('copy', Type.Float32), (TypeError, 'float16')),
    'bool': (RNG.integers(0, 2, (5, 7)).astype(bool), -1, ('view', Type.UInt8),
             ('view', Format.Format_Indexed8)),
    'bool RGB': (np.zeros((5, 7, 3), bool), -1, ('view', Type.UInt8),
                 (ValueError, 'a bool array is one channel (a mask), not 3')),
    'channels first, uint8 RGB': (ramp(np.uint8, (3, 5, 7)), 0, ('copy', Type.UInt8),
                                  ('copy', Format.Format_RGB888)),
    'channels first, float32 RGBA': (ramp(np.float32, (4, 5, 7)), 0, ('copy', Type.Float32),
                                     (TypeError, 'float32 samples have no QImage format')),
    'channels first, int64 RGB': (ramp(np.int64, (3, 5, 7)), -3, ('copy', Type.Float64), (TypeError, 'int64')),
    'channels first, big-endian uint16': (ramp('>u2', (3, 5, 7)), 0, ('copy', Type.UInt16),
                                          (TypeError, 'big-endian uint16')),
    'channels first, uint8 one channel': (ramp(np.uint8, (1, 5, 7)), 0, ('view', Type.UInt8),
                                          ('view', Format.Format_Grayscale8)),
    'channels in the middle': (ramp(np.uint8, (5, 4, 7)), 1, ('copy', Type.UInt8),
                               ('copy', Format.Format_RGBA8888)),
    'channels first, read as last': (ramp(np.uint8, (3, 512, 512)), -1,
                                     (ValueError, 'not 512; for channels first, (3, rows, columns), pass channel_axis=0'),
                                     (ValueError, 'with 512 channels has no QImage format; uint8 takes 1, 3 (RGB) or 4 (RGBA) channels, uint16 takes 1 or 4 (RGBA); for channels first')),
    'channel_axis past the axes': (ramp(np.uint8, (5, 7, 3)), 3,
                                   (ValueError, 'channel_axis=3 is no axis of a 3-D array'),
                                   (ValueError, 'channel_axis=3 is no axis of a 3-D array')),
    'channel_axis of a 2-D array': (ramp(np.uint8), 0, (ValueError, 'a 2-D array has no channel axis'),
                                    (ValueError, 'a 2-D array has no channel axis')),
    'two channels': (ramp(np.uint8, (5, 7, 2)), -1, ('view', Type.UInt8),
                     (ValueError, 'with 2 channels has no QImage format')),
    '65 channels': (ramp(np.uint8, (5, 7, 65)), -1, (ValueError, 'takes 1 to 64 channels'),
                    (ValueError, 'with 65 channels has no QImage format')),
    'uint8 transposed': (ramp(np.uint8, (7, 5)).T, -1,
                         (ValueError, 'cannot show this array\'s layout without a copy'),
                         (ValueError, 'cannot hold this array\'s layout without a copy')),
    'complex64': (np.zeros((5, 7), np.complex64), -1, (TypeError, "not 'Zf'"), (TypeError, "'Zf' samples")),
    'object': (np.zeros((5, 7), object), -1, (TypeError, "not 'O'"), (TypeError, "'O' samples")),
    'datetime64': (np.zeros((5, 7), 'datetime64[s]'), -1,
                   (TypeError, "cannot show this array's memory: cannot include dtype 'M' in a buffer"),
                   (TypeError, "cannot show this array's memory")),
    '1-D': (np.zeros(7, np.uint8), -1, (ValueError, 'not 1-D'), (ValueError, 'not 1-D')),
    'not an array': ('pixels', -1, (TypeError, "not 'str'"), (TypeError, "not 'str'")),
}


def address(array):
    return array.__array_interface__['data'][0]


def channels_last(array, channel_axis):
    return array if array.ndim == 2 else np.moveaxis(array, channel_axis, -1)


def made(function, array, channel_axis, outcome, detail):
    """What function makes of array; None once it has raised the
    exception expected, with the words expected in its message."""
    if outcome in ('view', 'copy'):
        return function(array, channel_axis=channel_axis)
    with pytest.raises(outcome) as raised:
        function(array, channel_axis=channel_axis)
    assert detail in str(raised.value)
    return None


@pytest.mark.parametrize('array, channel_axis, expected',
                         [(a, c, s) for a, c, s, _ in CASES.values()], ids=list(CASES))
def test_sources_take_or_refuse_each_dtype_and_layout(app, array, channel_axis, expected):
    outcome, detail = expected
    source = made(klnimage.sourceFromArray, array, channel_axis, outcome, detail)
    if source is None:
        return
    assert source.sampleType() == detail
    shown = channels_last(array, channel_axis)
    assert (source.width(), source.height()) == (shown.shape[1], shown.shape[0])
    assert (int(source.data()) == address(array)) == (outcome == 'view')
    for y in range(shown.shape[0]):
        for x in range(shown.shape[1]):
            # Converted through double: int64 and uint64 round to the
            # nearest double, float16 widens exactly.
            want = [float(v) for v in np.atleast_1d(shown[y, x])]
            got = source.valuesAt(x, y)
            assert got == want or (np.isnan(got).tolist() == np.isnan(want).tolist()
                                   and np.array_equal(np.nan_to_num(got), np.nan_to_num(want)))
    if outcome == 'copy':
        # A copy does not follow the array.
        before = source.valuesAt(0, 0)
        array[(0,) * array.ndim] = 1 if array.dtype != bool else True
        assert source.valuesAt(0, 0) == before


@pytest.mark.parametrize('array, channel_axis, expected',
                         [(a, c, i) for a, c, _, i in CASES.values()], ids=list(CASES))
def test_images_take_or_refuse_each_dtype_and_layout(app, array, channel_axis, expected):
    outcome, detail = expected
    image = made(klnimage.imageFromArray, array, channel_axis, outcome, detail)
    if image is None:
        return
    assert image.format() == detail
    shown = channels_last(array, channel_axis)
    assert (image.width(), image.height()) == (shown.shape[1], shown.shape[0])
    assert (int(image.constBits()) == address(array)) == (outcome == 'view')
    for y in range(shown.shape[0]):
        for x in range(shown.shape[1]):
            colour = image.pixelColor(x, y)
            samples = np.atleast_1d(shown[y, x]).tolist()
            if shown.dtype == bool:
                assert colour.name() == ('#ffffff' if samples[0] else '#000000')
                continue
            if shown.dtype == np.uint16:
                colour = colour.rgba64()
            rgba = [colour.red(), colour.green(), colour.blue(), colour.alpha()]
            assert rgba[:len(samples)] == samples


def test_widget_set_array_takes_channels_first(view):
    planes = ramp(np.uint8, (3, 5, 7))
    view.setArray(planes, channel_axis=0)
    view.resize(7, 5)
    assert view.sampleAt(2, 1) == [float(v) for v in planes[:, 1, 2]]
    source = klnimage.KLNImageBufferSource()
    source.setArray(ramp(np.int64, (4, 5, 7)), channel_axis=0)
    assert (source.channelCount(), source.sampleType()) == (4, Type.Float64)
