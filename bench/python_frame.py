#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""The cost of a 1080p frame driven from Python against the same frame
driven from C++: repaint() timed in a loop, side by side in one run.

    /usr/bin/python3 bench/python_frame.py [--qt 5|6] [--build DIR] [--frames N]

The Python side shows a NumPy array through KLNImage.setArray() (no copy of
it per frame or at all); the C++ side (klnimage_cpp_frames of the same
build) shows the same pixels as a QImage of the same format. Each view is
timed five times on each side, alternately; the best of each is printed
with their ratio.

A second table prices a pixel source written in Python (a KLNImageSource
subclass whose readRow() slices a NumPy array) against the same float32
samples shown through sourceFromArray(), both from Python.
"""

import argparse
import importlib
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

ROWS, COLUMNS = np.mgrid[0:1080, 0:1920]
GRAY8 = ((ROWS * 3 + COLUMNS * 7) % 256).astype(np.uint8)
RGBA8 = np.dstack([GRAY8, GRAY8[::-1], GRAY8[:, ::-1], np.full_like(GRAY8, 255)])
GRAY16 = ((ROWS * 31 + COLUMNS * 17) % 65536).astype(np.uint16)

# name: (array, QImage format name, settings shared by both sides)
VIEWS = {
    '1:1 Grayscale8 1920x1080': (GRAY8, 'Grayscale8', {}),
    '1:1 RGBA8888, a receiver draws a cross': (RGBA8, 'RGBA8888', {'cross': '1'}),
    '2:1 RGBA8888 with grid': (RGBA8, 'RGBA8888', {'zoom': '2:1', 'grid': '1', 'gap': '4,4'}),
    '8:1 Grayscale16 with grid and marks': (GRAY16, 'Grayscale16',
                                            {'zoom': '8:1', 'grid': '1', 'mark': '5'}),
    '1:2 Grayscale8 zoomed out': (GRAY8, 'Grayscale8', {'zoom': '1:2'}),
}


def python_frame_ms(qt, klnimage, array, settings, frames):
    view = klnimage.KLNImage()
    view.setArray(array)
    view.resize(1920, 1080)
    if 'zoom' in settings:
        zoom_in, zoom_out = map(int, settings['zoom'].split(':'))
        view.setZoomIn(zoom_in)
        view.setZoomOut(zoom_out)
    if settings.get('grid') == '1':
        view.setGrid(True)
    if 'gap' in settings:
        gap_x, gap_y = map(float, settings['gap'].split(','))
        view.setGridGapX(gap_x)
        view.setGridGapY(gap_y)
    if 'mark' in settings:
        view.setGridMark(int(settings['mark']))
    if settings.get('cross') == '1':
        red = qt.QtGui.QColor(255, 0, 0)

        def cross(painter, x, y, w, h):
            painter.setPen(red)
            painter.drawLine(0, 0, w - 1, h - 1)
            painter.drawLine(0, h - 1, w - 1, 0)
        view.directlyPainted.connect(cross)
    return timed_repaints(qt, view, frames)


def timed_repaints(qt, view, frames):
    """ms per repaint() of view, shown, after ten repaints to warm it up; closes it."""
    view.show()
    # repaint() paints nothing before the window is exposed.
    deadline = time.perf_counter() + 5
    while not (view.windowHandle() and view.windowHandle().isExposed()) \
            and time.perf_counter() < deadline:
        qt.QtWidgets.QApplication.processEvents()
    for _ in range(10):
        view.repaint()
    start = time.perf_counter()
    for _ in range(frames):
        view.repaint()
    elapsed = time.perf_counter() - start
    view.close()
    view.deleteLater()
    return elapsed * 1000 / frames


FLOATS = np.sin(np.mgrid[0:2160, 0:3840][0] / 50.0).astype(np.float32) * 0.5 + 0.5

# name: (zoom in, zoom out), on a 1920 x 1080 view of FLOATS
SOURCE_VIEWS = {
    '1:1 float32': (1, 1),
    '1:2 float32 zoomed out': (1, 2),
    '4:1 float32 magnified': (4, 1),
}


def python_source(qt, klnimage, array):
    class ArraySource(klnimage.KLNImageSource):
        """Every sample ready, read by NumPy indexing."""

        def __init__(self):
            super().__init__()
            self.array = array
            self.setFormat(qt.QtCore.QSize(array.shape[1], array.shape[0]),
                           klnimage.KLNImageSource.SampleType.Float32, 1)

        def readRow(self, y, columns):
            return self.array[y, np.asarray(columns)]
    return ArraySource()


def source_frame_ms(qt, klnimage, source, zoom, frames):
    view = klnimage.KLNImage()
    view.resize(1920, 1080)
    view.setZoomIn(zoom[0])
    view.setZoomOut(zoom[1])
    view.setSource(source)
    return timed_repaints(qt, view, frames)


def cpp_frame_ms(helper, picture, image_format, settings, frames):
    arguments = ['{}={}'.format(name, value) for name, value in settings.items()]
    arguments += ['size=1920x1080', 'format=' + image_format]
    output = subprocess.run([helper, 'bench', picture, str(frames)] + arguments,
                            check=True, capture_output=True, text=True).stdout
    return float(output.split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--qt', type=int, choices=(5, 6), default=5)
    parser.add_argument('--build', help='the build folder (default build/ or build-qt6/)')
    parser.add_argument('--frames', type=int, default=200)
    options = parser.parse_args()
    build = options.build or os.path.join(ROOT, 'build' if options.qt == 5 else 'build-qt6')
    sys.path.insert(0, os.path.join(build, 'python', 'site'))
    os.environ.setdefault('QT_QPA_PLATFORM', 'offscreen')

    qt = argparse.Namespace(**{name: importlib.import_module('PyQt{}.{}'.format(options.qt, name))
                               for name in ('QtCore', 'QtGui', 'QtWidgets')})
    import klnimage
    app = qt.QtWidgets.QApplication([sys.argv[0]])
    helper = os.path.join(build, 'bin', 'klnimage_cpp_frames')

    print('1080p frame, ms per repaint(), PyQt{} against C++, {} frames, best of 5'.format(
        options.qt, options.frames))
    print()
    print('| view | C++ | Python | Python / C++ |')
    print('|---|---:|---:|---:|')
    with tempfile.TemporaryDirectory() as work:
        for name, (array, image_format, settings) in VIEWS.items():
            picture = os.path.join(work, 'picture.png')
            klnimage.imageFromArray(array).save(picture)
            cpp, python = [], []
            for _ in range(5):
                cpp.append(cpp_frame_ms(helper, picture, image_format, settings, options.frames))
                python.append(python_frame_ms(qt, klnimage, array, settings, options.frames))
                app.processEvents()
            print('| {} | {:.3f} | {:.3f} | {:.3f} |'.format(
                name, min(cpp), min(python), min(python) / min(cpp)))

    print()
    print('1080p frame of a 3840 x 2160 float32 array, ms per repaint(), PyQt{}, a source '
          'written in Python against sourceFromArray(), {} frames, best of 5'.format(
              options.qt, options.frames))
    print()
    print('| view | sourceFromArray | Python readRow() | Python / built-in |')
    print('|---|---:|---:|---:|')
    built_in = klnimage.sourceFromArray(FLOATS)
    written = python_source(qt, klnimage, FLOATS)
    for name, zoom in SOURCE_VIEWS.items():
        native, python = [], []
        for _ in range(5):
            native.append(source_frame_ms(qt, klnimage, built_in, zoom, options.frames))
            python.append(source_frame_ms(qt, klnimage, written, zoom, options.frames))
            app.processEvents()
        print('| {} | {:.3f} | {:.3f} | {:.2f} |'.format(
            name, min(native), min(python), min(python) / min(native)))


if __name__ == '__main__':
    main()
