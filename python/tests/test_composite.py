# SPDX-License-Identifier: BSD-3-Clause
"""Channels shown as an additive composite from Python: channel_axis as
napari takes it, colours, contrast limits, gamma and visibility per channel,
and channels combined from sources of their own, against a NumPy model of
the documented rule."""

import numpy as np
import pytest

import klnimage
from conftest import qt

RNG = np.random.default_rng(30)
DEFAULT_COLOURS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255),
                   (0, 255, 255), (255, 0, 255), (255, 255, 0)]


def model(channels, limits, colours, gammas=None, shown=None):
    """The composite of channels (channels first) by the documented rule:
    display values from levels and gamma, times the colours, summed,
    (sum + 127) // 255, at most 255."""
    count = channels.shape[0]
    sums = np.zeros(channels.shape[1:] + (3,), dtype=np.int64)
    for c in range(count):
        if shown is not None and not shown[c]:
            continue
        low, high = limits[c]
        v = channels[c].astype(np.float64)
        p = np.where(v <= low, 0.0, np.where(v >= high, 255.0, (v - low) * (255.0 / (high - low))))
        g = 1.0 if gammas is None else gammas[c]
        if g != 1.0:
            inside = (p > 0) & (p < 255)
            p = np.where(inside, 255.0 * np.power(np.where(inside, p, 1.0) / 255.0, g), p)
        d = np.minimum(255, (p + 0.5).astype(np.int64))
        sums += d[..., None] * np.array(colours[c], dtype=np.int64)
    return np.minimum(255, (sums + 127) // 255)


def frame(view, height, width):
    """The view's frame, 1:1 at its top-left corner, as (rows, columns, rgb)."""
    view.resize(width, height)
    view.setCenterCoordinate(False)
    view.show()
    image = view.grab().toImage().convertToFormat(qt.QtGui.QImage.Format.Format_RGB32)
    pixels = np.array([[image.pixel(x, y) for x in range(width)] for y in range(height)],
                      dtype=np.uint32)
    return np.stack([(pixels >> 16) & 0xff, (pixels >> 8) & 0xff, pixels & 0xff], axis=-1)


@pytest.mark.parametrize('count,axis', [(2, 0), (4, 0), (4, -1), (16, 2)])
def test_channel_axis_shows_a_composite(view, count, axis):
    channels = RNG.integers(0, 4096, size=(count, 5, 7), dtype=np.uint16)
    array = np.moveaxis(channels, 0, axis)
    colours = [tuple(int(v) for v in RNG.integers(0, 256, 3)) for _ in range(count)]
    limits = [(10.0 * c, 3000.0 + 50 * c) for c in range(count)]
    gammas = [1.0 if c % 2 else 0.7 for c in range(count)]
    source = klnimage.showChannels(view, array, channel_axis=axis, colors=colours,
                                   contrast_limits=limits, gamma=gammas)
    assert source.channelCount() == count
    assert view.showsComposite()
    assert view.channelColor(1).getRgb()[:3] == colours[1]
    assert view.lowLevel(count - 1) == limits[-1][0]
    np.testing.assert_array_equal(frame(view, 5, 7), model(channels, limits, colours, gammas))
    # The values under the pointer: every channel's own sample.
    assert view.sampleAt(3, 2) == [float(v) for v in channels[:, 2, 3]]
    # A level change of one channel shows in what that channel adds alone.
    view.setLevels(0, 0.0, 100.0)
    view.setChannelVisible(count - 1, False)
    limits[0] = (0.0, 100.0)
    shown = [c != count - 1 for c in range(count)]
    np.testing.assert_array_equal(frame(view, 5, 7),
                                  model(channels, limits, colours, gammas, shown))


def test_default_colours_and_one_value_for_every_channel(view):
    channels = RNG.integers(0, 256, size=(3, 4, 6), dtype=np.uint8)
    klnimage.showChannels(view, channels, contrast_limits=(0, 200), visible=True)
    np.testing.assert_array_equal(frame(view, 4, 6),
                                  model(channels, [(0, 200)] * 3, DEFAULT_COLOURS))
    with pytest.raises(ValueError, match='colors has 2 items for 3 channels'):
        klnimage.showChannels(view, channels, colors=['red', 'green'])
    with pytest.raises(ValueError, match='names no colour'):
        klnimage.showChannels(view, channels, colors='no such colour')


def test_channels_of_sources_of_their_own(view):
    nuclei = RNG.random((6, 5), dtype=np.float32)
    actin = RNG.random((6, 5), dtype=np.float32)
    combined = klnimage.KLNImageChannelsSource()
    assert combined.setChannels([klnimage.sourceFromArray(nuclei),
                                 klnimage.sourceFromArray(actin)])
    assert combined.channelCount() == 2 and combined.isValid()
    view.setSource(combined)
    view.setChannelColor(0, qt.QtGui.QColor('blue'))
    view.setChannelColorMap(1, klnimage.KLNImage.ColorMap.Viridis)
    assert view.hasChannelColorMap(1) and not view.channelColor(1).isValid()
    assert view.sampleAt(4, 5) == [float(nuclei[5, 4]), float(actin[5, 4])]
    view.setChannelVisible(1, False)
    np.testing.assert_array_equal(frame(view, 6, 5),
                                  model(nuclei[None], [(0.0, 1.0)], [(0, 0, 255)]))
    mismatched = klnimage.KLNImageChannelsSource()
    assert not mismatched.setChannels([klnimage.sourceFromArray(nuclei),
                                       klnimage.sourceFromArray(actin[:5])])
    assert 'pixels' in mismatched.errorString()
    with pytest.raises(TypeError):
        mismatched.setChannels([nuclei])
