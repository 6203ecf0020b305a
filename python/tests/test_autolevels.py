# SPDX-License-Identifier: BSD-3-Clause
"""Auto levels from Python: NumPy's percentiles of the finite samples, found
on the thread pool, set on the view."""

import numpy as np
import pytest

import klnimage
from conftest import qt

AutoLevels = klnimage.KLNImageAutoLevels


@pytest.mark.parametrize('dtype', [np.uint8, np.int8, np.uint16, np.int16, np.uint32, np.int32,
                                   np.float32, np.float64])
def test_percentiles_are_numpys_of_the_finite_samples(dtype):
    rng = np.random.default_rng(29)
    samples = rng.normal(100.0, 20.0, (60, 80)).astype(dtype)
    if np.dtype(dtype).kind == 'f':
        samples[5, 5] = np.nan
        samples[7, 9] = np.inf
        samples[8, 1] = -np.inf
    source = klnimage.sourceFromArray(samples)
    finite = samples[np.isfinite(samples)].astype(np.float64)
    percents = [0, 0.1, 2.5, 50, 99.9, 100]
    found = AutoLevels.percentiles(source, 0, percents)
    assert found == pytest.approx(np.percentile(finite, percents), rel=1e-12, abs=0)


def test_start_finds_each_channels_levels_and_applies_them(view):
    rng = np.random.default_rng(7)
    rgb = rng.integers(0, 4096, (50, 40, 3), dtype=np.uint16)
    rgb[..., 2] //= 16
    source = klnimage.sourceFromArray(rgb)
    view.setSource(source)
    levels = AutoLevels()
    levels.setLowPercent(1)
    levels.setHighPercent(99)
    spy = qt.QtTest.QSignalSpy(levels.finished)
    levels.start(source)
    assert spy.wait(10000)
    assert levels.channelCount() == 3 and levels.isExact()
    for c in range(3):
        low, high = np.percentile(rgb[..., c].astype(np.float64), [1, 99])
        assert levels.low(c) == pytest.approx(low, rel=1e-12)
        assert levels.high(c) == pytest.approx(high, rel=1e-12)
    assert levels.applyTo(view)
    assert [view.lowLevel(c) for c in range(3)] == [levels.low(c) for c in range(3)]
