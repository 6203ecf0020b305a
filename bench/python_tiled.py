#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Tiled sources from Python: a large zarr array, a Python tiled source
against the same tiles read in C++, and the GUI thread while a
dask.distributed cluster computes the tiles.

    /usr/bin/python3 bench/python_tiled.py [--qt 5|6] [--build DIR] [--runs N]
                                           [--side N] [--seconds S]

1. A SIDE x SIDE (50000 x 50000 by default) uint16 zarr array of 512 x 512
   chunks compressed with zlib, written to a folder in /tmp first (a smooth
   pattern, which compresses well), shown through KLNImageArraySource in a
   1920 x 1080 view at 1:1 about its centre: the milliseconds from a new
   source to its first complete frame, median of RUNS.
2. A Python KLNImageTiledSource subclass whose readTile() slices a NumPy
   array, against a C++ one (klnimage_cpp_frames of the same build) that
   copies the same tiles out of memory: first complete frame, 8192 x 8192
   uint16 in 256 x 256 tiles, at 1:1 (1920 x 1080) and at 1:8 (1024 x 1024,
   every tile), runs alternating between the two, medians.
3. A dask array computed on a LocalCluster, first in this process
   (threads, so that the computations share this process's GIL), then in
   worker processes, shown in a 1920 x 1080 view that pans every 100 ms
   for SECONDS: the longest and the 99th percentile gap between the ticks
   of a 5 ms QTimer on the GUI thread, and the longest pause of Python's
   cyclic collector meanwhile; each once as it is and once after
   gc.freeze(), which an application calls after its set-up so that the
   collector's full passes leave out what the set-up made.

Each figure is measured with the event loop running, as an application
runs (the GUI thread waits in the event loop, without the GIL, between
events).
"""

import argparse
import concurrent.futures
import importlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def first_complete_frame_ms(qt, view, source):
    """Milliseconds from setting source to the first frame that asks for no
    more tiles, with the event loop running meanwhile."""
    loop = qt.QtCore.QEventLoop()
    start = time.perf_counter()

    # The frames are the view's own paint events, drawn by the event loop
    # without the GIL, as in an application: a frame painted from Python
    # (repaint()) would hold the GIL, and the workers' reads would wait.
    def settle():
        if not source.pendingTiles() and source.cachedBytes():
            loop.quit()

    def check(*_):
        if not source.pendingTiles():
            view.update()
            qt.QtCore.QTimer.singleShot(0, settle)
    source.regionChanged.connect(check, qt.QtCore.Qt.ConnectionType.QueuedConnection)
    view.setSource(source)
    view.update()
    loop.exec()
    elapsed = (time.perf_counter() - start) * 1000
    view.setSource(None)
    return elapsed


def shown_view(qt, klnimage, size, zoom_out=1):
    view = klnimage.KLNImage()
    view.resize(*size)
    view.setZoomOut(zoom_out)
    view.show()
    deadline = time.perf_counter() + 5
    while not (view.windowHandle() and view.windowHandle().isExposed()) \
            and time.perf_counter() < deadline:
        qt.QtWidgets.QApplication.processEvents()
    return view


def write_zarr(path, side):
    """A side x side uint16 zarr array of 512 x 512 zlib chunks at path,
    a smooth pattern written a row of chunks at a time on three threads."""
    import numcodecs
    import zarr
    chunk = 512
    array = zarr.open(path, mode='w', shape=(side, side), chunks=(chunk, chunk),
                      dtype=np.uint16, compressor=numcodecs.Zlib(level=1))
    columns = np.arange(side, dtype=np.int64)

    def row(top):
        rows = np.arange(top, min(top + chunk, side), dtype=np.int64)
        array[top:top + len(rows), :] = (
                (rows[:, None] * 3 + columns[None, :] * 2) // 16 % 65536).astype(np.uint16)
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        list(pool.map(row, range(0, side, chunk)))
    return array


def zarr_figure(qt, klnimage, options):
    import zarr
    work = tempfile.mkdtemp(prefix='klnimage-bench-', dir='/tmp')
    try:
        path = os.path.join(work, 'picture.zarr')
        start = time.perf_counter()
        write_zarr(path, options.side)
        written = time.perf_counter() - start
        stored = sum(os.path.getsize(os.path.join(folder, name))
                     for folder, _, names in os.walk(path) for name in names)
        view = shown_view(qt, klnimage, (1920, 1080))
        times = []
        for run in range(options.runs):
            # A new source each run, so that no tile is held; the centre
            # moves a little, so that each run reads chunks of its own.
            source = klnimage.KLNImageArraySource(zarr.open(path, mode='r'))
            view.originX = options.side // 2 - 960 + run * 4096 % (options.side // 4)
            view.originY = options.side // 2 - 540
            times.append(first_complete_frame_ms(qt, view, source))
        view.close()
        print('{0} x {0} uint16 zarr, 512 x 512 zlib chunks ({1:.0f} MB on disk, written in '
              '{2:.1f} s), 1920 x 1080 at 1:1: first complete frame {3:.0f} ms (median of {4}, '
              'from {5:.0f} to {6:.0f})'.format(options.side, stored / 1e6, written,
                                                statistics.median(times), options.runs,
                                                min(times), max(times)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def python_tiles(qt, klnimage, samples, tile):
    Tiled = klnimage.KLNImageTiledSource

    class MemoryTiles(Tiled):
        """The tiles of samples, sliced out as readTile() asks for them."""

        def __init__(self):
            super().__init__()
            side = samples.shape[0]
            self.setLevels([Tiled.Level(qt.QtCore.QSize(side, side), qt.QtCore.QSize(tile, tile))],
                           klnimage.KLNImageSource.SampleType.UInt16, 1)

        def readTile(self, tile):
            rect = tile.rect
            return samples[rect.y():rect.y() + rect.height(), rect.x():rect.x() + rect.width()]
    return MemoryTiles()


def python_against_cpp(qt, klnimage, options, helper):
    side, tile = 8192, 256
    rows, columns = np.mgrid[0:side, 0:side]
    samples = (columns * 7 + rows * 3).astype(np.uint16)
    del rows, columns
    print()
    print('First complete frame of {0} x {0} uint16 in {1} x {1} tiles, ms, a Python '
          'readTile() against C++ reading the same tiles, medians of {2}'.format(
              side, tile, 3 * options.runs))
    print()
    print('| view | C++ | Python | Python / C++ |')
    print('|---|---:|---:|---:|')
    for name, size, zoom_out in [('1:1, 1920 x 1080', (1920, 1080), 1),
                                 ('1:8, 1024 x 1024 (every tile)', (1024, 1024), 8)]:
        view = shown_view(qt, klnimage, size, zoom_out)
        cpp, python = [], []
        for _ in range(options.runs):
            output = subprocess.run(
                    [helper, 'tiled', str(side), str(tile), '3',
                     'size={}x{}'.format(*size), 'zoom=1:{}'.format(zoom_out)],
                    check=True, capture_output=True, text=True).stdout
            cpp += [float(value) for value in output.split()]
            for _ in range(3):
                python.append(first_complete_frame_ms(qt, view, python_tiles(qt, klnimage,
                                                                             samples, tile)))
        view.close()
        print('| {} | {:.1f} | {:.1f} | {:.2f} |'.format(
            name, statistics.median(cpp), statistics.median(python),
            statistics.median(python) / statistics.median(cpp)))


def cluster_gaps(qt, klnimage, options, processes, freeze):
    import gc
    import dask.array as da
    import distributed
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=processes,
                                       dashboard_address=None, silence_logs=50)
    client = distributed.Client(cluster)
    try:
        side = 32768
        noise = da.random.RandomState(28).random((side, side), chunks=1024)
        computed = (da.sin(noise * 6.0) * 1000.0 + noise * 50.0).astype(np.float32)
        source = klnimage.KLNImageArraySource(computed, client=client)
        view = shown_view(qt, klnimage, (1920, 1080))
        view.setLevels(-1000.0, 1050.0)
        view.setSource(source)
        ticks = []
        timer = qt.QtCore.QTimer()
        timer.setInterval(5)
        timer.timeout.connect(lambda: ticks.append(time.perf_counter()))
        pans = qt.QtCore.QTimer()
        pans.setInterval(100)
        step = [0]

        def pan():
            step[0] += 1
            view.originX = step[0] * 700 % (side - 1920)
            view.originY = step[0] * 300 % (side - 1080)
            view.update()
        pans.timeout.connect(pan)
        # The pauses of Python's cyclic collector, which runs on whichever
        # thread allocates and holds the GIL meanwhile.
        pauses, began = [], []

        def collector(phase, info):
            if phase == 'start':
                began.append(time.perf_counter())
            elif began:
                pauses.append((time.perf_counter() - began.pop()) * 1000)
        gc.callbacks.append(collector)
        if freeze:
            # What the set-up made (the modules, the cluster) is left out
            # of the collector's full passes from now on.
            gc.freeze()
        loop = qt.QtCore.QEventLoop()
        qt.QtCore.QTimer.singleShot(int(options.seconds * 1000), loop.quit)
        timer.start()
        pans.start()
        loop.exec()
        timer.stop()
        pans.stop()
        gc.callbacks.remove(collector)
        gc.unfreeze()
        gaps = sorted((later - earlier) * 1000 for earlier, later in zip(ticks, ticks[1:]))
        tiles = (1024 * 1024 * 4)
        print()
        print('GUI thread while a LocalCluster {0}2 workers x 2 threads) computes '
              'a {1} x {1} float32 dask array in 1024 x 1024 chunks, shown 1920 x 1080 at 1:1 '
              'and panned every 100 ms for {2:.0f} s: {3} timer ticks of 5 ms, longest gap '
              '{4:.1f} ms, 99th percentile {5:.1f} ms, median {6:.1f} ms; {7} tiles '
              'held; the collector paused {8} times, longest {9:.1f} ms{10}'.format(
                  'in other processes (' if processes else 'in this process (threads, ',
                  side, options.seconds, len(ticks), gaps[-1], gaps[int(len(gaps) * 0.99)],
                  statistics.median(gaps), source.cachedBytes() // tiles, len(pauses),
                  max(pauses, default=0.0), ', after gc.freeze()' if freeze else ''))
        view.setSource(None)
        view.close()
        del source
    finally:
        client.close()
        cluster.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--qt', type=int, choices=(5, 6), default=5)
    parser.add_argument('--build', help='the build folder (default build/ or build-qt6/)')
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--side', type=int, default=50000, help='the zarr array\'s side')
    parser.add_argument('--seconds', type=float, default=5.0,
                        help='how long the cluster computes while the view pans')
    options = parser.parse_args()
    build = options.build or os.path.join(ROOT, 'build' if options.qt == 5 else 'build-qt6')
    # The build's module links the build's library, which the dynamic
    # linker finds through LD_LIBRARY_PATH: set it, and start again.
    library_dir = os.path.join(build, 'lib')
    if library_dir not in os.environ.get('LD_LIBRARY_PATH', '').split(os.pathsep):
        os.environ['LD_LIBRARY_PATH'] = os.pathsep.join(
                filter(None, [library_dir, os.environ.get('LD_LIBRARY_PATH')]))
        os.execv(sys.executable, [sys.executable] + sys.argv)
    sys.path.insert(0, os.path.join(build, 'python', 'site'))
    os.environ.setdefault('QT_QPA_PLATFORM', 'offscreen')
    qt = argparse.Namespace(**{name: importlib.import_module('PyQt{}.{}'.format(options.qt, name))
                               for name in ('QtCore', 'QtGui', 'QtWidgets')})
    import klnimage
    app = qt.QtWidgets.QApplication([sys.argv[0]])
    helper = os.path.join(build, 'bin', 'klnimage_cpp_frames')
    print('PyQt{}'.format(options.qt))
    print()
    zarr_figure(qt, klnimage, options)
    python_against_cpp(qt, klnimage, options, helper)
    for processes in (False, True):
        for freeze in (False, True):
            cluster_gaps(qt, klnimage, options, processes, freeze)
    app.processEvents()


if __name__ == '__main__':
    main()
