# SPDX-License-Identifier: BSD-3-Clause
"""The Python examples of examples/python run as a user runs them, each
until it has grabbed its window."""

import os
import subprocess
import sys

import pytest

from conftest import QT_MAJOR, SOURCE_DIR, qt


def grabbed(tmp_path, name):
    """Runs examples/python/NAME with --grab (for this build's PyQt) and
    gives the picture it wrote."""
    with open(os.path.join(SOURCE_DIR, 'examples', 'python', name)) as source:
        script = source.read()
    if QT_MAJOR == 5:
        script = script.replace('PyQt6', 'PyQt5')
    path = tmp_path / name
    path.write_text(script)
    png = tmp_path / (name + '.png')
    result = subprocess.run([sys.executable, str(path), '--grab', str(png)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    image = qt.QtGui.QImage(str(png))
    assert not image.isNull(), 'no picture written'
    return image


def test_numpy_view_shows_the_array_with_its_nan_row(app, tmp_path):
    image = grabbed(tmp_path, 'numpy_view.py')

    def magenta(x, y):
        return image.pixelColor(x, y).name() == '#ff00ff'

    # The row of NaNs: 2 frame rows at 2:1, each the frame's 400 pixels wide.
    rows = [y for y in range(image.height()) if magenta(image.width() // 2, y)]
    assert len(rows) == 2 and rows[1] == rows[0] + 1
    assert sum(magenta(x, rows[0]) for x in range(image.width())) == 400


def test_lazy_source_grabs_once_every_tile_is_there(app, tmp_path):
    image = grabbed(tmp_path, 'lazy_source.py')
    assert (image.width(), image.height()) == (512, 384)
    placeholder = qt.QtGui.QColor(0x80, 0x80, 0x80).rgb()
    assert all(image.pixel(x, y) != placeholder
               for y in range(0, image.height(), 4) for x in range(0, image.width(), 4))
    # The set itself (escape count 48, the top of the levels) in the middle.
    inside = image.pixelColor(image.width() * 2 // 3, image.height() // 2)
    assert inside.lightness() > 200


def test_toolkit_grabs_with_its_levels_histogram_and_region(app, tmp_path):
    image = grabbed(tmp_path, 'toolkit.py')
    assert (image.width(), image.height()) == (480, 420)
    # Auto levels put the spot at the top of Viridis (253, 231, 37): with the
    # type's full range it would stay blue. The region's outline is pure
    # yellow and not counted.
    top = sum(1 for y in range(image.height()) for x in range(image.width())
              if (lambda c: abs(c.red() - 253) + abs(c.green() - 231) + abs(c.blue() - 37) < 30)(
                  image.pixelColor(x, y)))
    assert top > 50


def test_stack_view_shows_every_bead_in_the_projection_with_its_scale_bar(app, tmp_path):
    image = grabbed(tmp_path, 'stack_view.py')
    white = qt.QtGui.QColor(255, 255, 255).rgb()

    def longest_white_run(y):
        best, run, end = 0, 0, 0
        for x in range(image.width()):
            run = run + 1 if image.pixel(x, y) == white else 0
            if run > best:
                best, end = run, x
        return best, end

    # 10 um of 0.2 um pixels at 2:1: a bar of 100 frame pixels, 4 high.
    rows = [y for y in range(image.height()) if longest_white_run(y)[0] == 100]
    assert len(rows) == 4
    right = longest_white_run(rows[-1])[1] + 12
    bottom = rows[-1] + 12
    left, top = right - 2 * 280 + 1, bottom - 2 * 160 + 1
    # Each bead is in focus on another slice; the maximum shows them all.
    for y, x in [(40, 50), (100, 160), (60, 220), (130, 70)]:
        assert qt.QtGui.QColor(image.pixel(left + 2 * x + 1, top + 2 * y + 1)).value() > 200


def no_placeholder(image):
    placeholder = qt.QtGui.QColor(0x80, 0x80, 0x80).rgb()
    return all(image.pixel(x, y) != placeholder
               for y in range(0, image.height(), 4) for x in range(0, image.width(), 4))


def test_zarr_view_shows_the_fitted_pyramid_complete(app, tmp_path):
    pytest.importorskip('zarr')
    image = grabbed(tmp_path, 'zarr_view.py')
    # The rings fill the fitted square: bright and dark rings across its middle row.
    frame = [image.pixelColor(x, image.height() // 2).lightness()
             for x in range(image.width() // 4, image.width() * 3 // 4)]
    assert max(frame) - min(frame) > 80
    assert no_placeholder(qt.QtGui.QImage(image.copy(image.width() // 4, 0, image.width() // 2,
                                                    image.height())))


def test_dask_cluster_view_shows_every_computed_tile(app, tmp_path):
    pytest.importorskip('distributed')
    image = grabbed(tmp_path, 'dask_cluster_view.py')
    assert (image.width(), image.height()) == (800, 600) and no_placeholder(image)
    # Inside the set (the top of the levels) on the right, outside it on the left.
    assert image.pixelColor(700, 300).lightness() > 200
    assert image.pixelColor(10, 10).lightness() < 80
