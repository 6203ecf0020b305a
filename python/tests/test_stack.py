# SPDX-License-Identifier: BSD-3-Clause
"""Stacks from Python: NumPy arrays with named axes as stack sources,
stepping, levels held across the stack, projections against NumPy's, and
pixel sizes with the scale bar."""

import numpy as np
import pytest

import klnimage
from conftest import qt

Stack = klnimage.KLNImageStackSource
Projection = klnimage.KLNImageProjection


@pytest.mark.parametrize('axes, shape, index', [
    ('zyx', (5, 6, 7), {'z': 3}),
    ('tzyx', (2, 3, 6, 7), {'t': 1, 'z': 2}),
    (['t', 'c', 'y', 'x'], (2, 3, 6, 7), {'c': 2}),
    ('zyxs', (4, 6, 7, 3), {'z': 1}),
])
def test_an_array_with_named_axes_steps_as_numpy_indexes_it(app, axes, shape, index):
    array = np.arange(np.prod(shape), dtype=np.uint16).reshape(shape)
    stack = Stack()
    stack.setArray(array, axes)
    names = [a for a in axes if a not in ('y', 'x', 's')]
    assert stack.axisNames() == names
    assert stack.sliceCount() == int(np.prod([shape[list(axes).index(a)] for a in names]))
    spy = qt.QtTest.QSignalSpy(stack.indexChanged)
    for name, i in index.items():
        stack.setIndex(stack.axisOf(name), i)
    assert len(spy) == len(index)
    key = tuple(index.get(a, 0) if a not in ('y', 'x', 's') else slice(None) for a in axes)
    expected = array[key]
    assert stack.size() == qt.QtCore.QSize(7, 6)
    for y, x in ((0, 0), (5, 6), (2, 3)):
        assert stack.valuesAt(x, y) == list(np.atleast_1d(expected[y, x]).astype(float))


def test_the_stack_keeps_its_array_and_refuses_what_does_not_fit(app):
    stack = Stack()
    stack.setArray(np.full((3, 4, 5), 9, dtype=np.float32), 'zyx')
    import gc
    gc.collect()
    assert stack.valuesAt(4, 3) == [9.0]
    with pytest.raises(ValueError, match='before'):
        stack.setArray(np.zeros((3, 4, 5), np.uint8), 'zxy')
    with pytest.raises(ValueError, match='axis names'):
        stack.setArray(np.zeros((3, 4, 5), np.uint8), 'yx')
    with pytest.raises(ValueError, match='besides'):
        stack.setArray(np.zeros((4, 5), np.uint8), 'yx')
    with pytest.raises(TypeError):
        stack.setArray(np.zeros((3, 4, 5), np.uint8), 3)
    # The old array is still shown after a refusal.
    assert stack.valuesAt(4, 3) == [9.0]


def test_pinned_sources_follow_the_other_axes(app):
    volume = np.arange(3 * 2 * 4 * 5, dtype=np.uint16).reshape(3, 2, 4, 5)
    stack = klnimage.stackFromArray(volume, 'zcyx')
    assert stack.channelAxis() == 1
    channels = [stack.pinnedSource(1, c) for c in range(2)]
    stack.setIndex(0, 2)
    for c, source in enumerate(channels):
        assert source.valuesAt(3, 1) == [float(volume[2, c, 1, 3])]


def test_host_sources_as_slices(app):
    pages = [klnimage.sourceFromArray(np.full((4, 5), v, np.uint8)) for v in (1, 2, 3)]
    stack = Stack()
    assert stack.setSlices(pages)
    del pages
    stack.setIndex(0, 2)
    assert stack.valuesAt(0, 0) == [3.0]
    assert not stack.setSlices([stack.currentSlice()], ['z', 'z'], [1, 1])
    assert 'repeats' in stack.errorString()


def test_levels_held_across_the_stack(view):
    z = np.stack([np.full((8, 8), 10, np.uint16), np.arange(64, dtype=np.uint16).reshape(8, 8) * 30,
                  np.full((8, 8), 12, np.uint16)])
    stack = Stack()
    stack.setArray(z, 'zyx')
    view.setSource(stack)
    levels = klnimage.KLNImageStackLevels()
    levels.setLowPercent(1)
    levels.setHighPercent(99)
    levels.setStack(stack)
    levels.setView(view)
    assert view.lowLevel() == pytest.approx(np.percentile(z, 1))
    assert view.highLevel() == pytest.approx(np.percentile(z, 99))
    stack.setIndex(0, 2)
    assert view.highLevel() == pytest.approx(np.percentile(z, 99))
    levels.setMode(klnimage.KLNImageStackLevels.Mode.PerSlice)
    stack.setIndex(0, 1)
    assert view.highLevel() == pytest.approx(np.percentile(z[1], 99))


@pytest.mark.parametrize('method, numpy', [
    (Projection.Method.Maximum, np.nanmax),
    (Projection.Method.Mean, np.nanmean),
    (Projection.Method.Sum, np.nansum),
])
def test_projections_are_numpys(app, method, numpy):
    rng = np.random.default_rng(30)
    volume = rng.normal(100, 30, (6, 33, 20)).astype(np.float32)
    volume[2, 4, 5] = np.nan
    stack = Stack()
    stack.setArray(volume, 'zyx')
    projection = Projection()
    projection.setMethod(method)
    spy = qt.QtTest.QSignalSpy(projection.finished)
    assert projection.start(stack, 0, 1, 4)
    assert spy.wait(10000)
    result = projection.result()
    assert result.size() == qt.QtCore.QSize(20, 33)
    expected = numpy(volume[1:5].astype(np.float64), axis=0)
    got = np.array([[result.valuesAt(x, y)[0] for x in range(20)] for y in range(33)])
    np.testing.assert_allclose(got, expected, rtol=1e-12)
    # The same from a list of sources.
    assert projection.start([stack.slice(z) for z in range(1, 5)])
    assert spy.wait(10000)
    again = np.array([[result.valuesAt(x, y)[0] for x in range(20)] for y in range(33)])
    np.testing.assert_array_equal(again, got)


def test_pixel_sizes_and_the_scale_bar(view):
    size = klnimage.KLNImagePixelSize.fromImageJDescription(
        'ImageJ=1.53t\nunit=micron\nspacing=0.5\n', 2.0, 2.0)
    assert size.isValid() and size.width() == 0.5 and size.unit() == '\u00b5m'
    assert size.size(klnimage.KLNImagePixelSize.Axis.Z) == 0.5
    source = klnimage.sourceFromArray(np.zeros((100, 200), np.uint8))
    source.setPixelSize(size)
    view.setSource(source)
    view.resize(200, 100)
    view.setCenterCoordinate(False)
    bar = klnimage.KLNImageScaleBar()
    bar.setView(view)
    bar.setLabelVisible(False)
    bar.setLength(10)
    assert bar.label() == '10 \u00b5m'
    frame = view.grab().toImage()
    # 10 um of 0.5 um pixels: 20 pixels, ending 12 pixels in from the corner.
    white = qt.QtGui.QColor(255, 255, 255).rgb()
    assert all(frame.pixel(x, 85) == white for x in range(168, 188))
    assert frame.pixel(167, 85) != white and frame.pixel(188, 85) != white
    line = klnimage.KLNImageRegion(klnimage.KLNImageRegion.Shape.Line,
                                   [qt.QtCore.QPointF(0, 0), qt.QtCore.QPointF(30, 40)])
    assert line.length(size) == 25.0
    assert klnimage.KLNImageFitsCoordinates.fromPicture(
        qt.QtCore.QPointF(0.5, 9.5), 10) == qt.QtCore.QPointF(1, 1)
