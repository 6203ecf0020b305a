# SPDX-License-Identifier: BSD-3-Clause
"""Tiled sources from Python: KLNImageArraySource over zarr, h5py and dask
arrays (a LocalCluster's too) and lists of levels, read back against NumPy,
and KLNImageTiledSource subclasses whose reads fail, wait or outlive their
source."""

import os
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import klnimage
from conftest import qt, same_pixels

KLNImage = klnimage.KLNImage
Tiled = klnimage.KLNImageTiledSource
Type = klnimage.KLNImageSource.SampleType
QSize, QRect = qt.QtCore.QSize, qt.QtCore.QRect
PLACEHOLDER = 0x808080
RNG = np.random.default_rng(28)


def wait_for(app, done, what, seconds=60):
    """Runs the event loop until done() holds (a bound on a hung read, not a
    measure of speed)."""
    deadline = time.monotonic() + seconds
    while not done():
        assert time.monotonic() < deadline, 'gave up waiting for ' + what
        app.processEvents()
        time.sleep(0.002)


def complete_frame(app, view, source):
    """The first frame of view that asks for no more tiles: every pixel of
    source it covers, but those of tiles that failed."""
    def complete():
        if source.pendingTiles():
            return False
        complete.image = view.grab().toImage()
        return not source.pendingTiles()
    wait_for(app, complete, 'a complete frame')
    return complete.image


def differences(image, expected, source):
    """What tells two frames apart, for a failure's message."""
    if image.size() != expected.size():
        return 'frames of {} and {}'.format(image.size(), expected.size())
    wrong = [(x, y) for y in range(image.height()) for x in range(image.width())
             if image.pixel(x, y) != expected.pixel(x, y)]
    return '{} pixels differ, first {} (0x{:08x} against 0x{:08x}), last {}; {} tiles ' \
        'pending'.format(len(wrong), wrong[0], image.pixel(*wrong[0]),
                         expected.pixel(*wrong[0]), wrong[-1], source.pendingTiles())


def shown(view, source, zoom_out=1, size=None):
    view.setZoomOut(zoom_out)
    view.centerImage = False
    view.resize(size or QSize(source.width() // zoom_out + 8, source.height() // zoom_out + 8))
    view.setSource(source)
    view.show()
    return view


@pytest.fixture
def reference(app):
    """A second view, for the same samples through a buffer source."""
    widget = KLNImage()
    yield widget
    widget.close()
    widget.deleteLater()
    app.sendPostedEvents(None, qt.QtCore.QEvent.Type.DeferredDelete)


def frame_of_array(app, view, array, zoom_out=1, size=None):
    source = klnimage.sourceFromArray(np.ascontiguousarray(array))
    shown(view, source, zoom_out, size)
    view.repaint()
    return view.grab().toImage()


@pytest.fixture(scope='module')
def cluster_client():
    distributed = pytest.importorskip('distributed')
    cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                       dashboard_address=None)
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


def store(kind, array, chunks, tmp_path, request):
    """array in the store kind names, chunked."""
    if kind == 'zarr':
        zarr = pytest.importorskip('zarr')
        stored = zarr.open(str(tmp_path / 'picture.zarr'), mode='w', shape=array.shape,
                           chunks=chunks, dtype=array.dtype)
        stored[...] = array
        return stored
    if kind == 'h5py':
        h5py = pytest.importorskip('h5py')
        file = h5py.File(tmp_path / 'picture.h5', 'w')
        request.addfinalizer(file.close)
        return file.create_dataset('picture', data=array, chunks=chunks)
    da = pytest.importorskip('dask.array')
    if kind == 'dask on a LocalCluster':
        request.getfixturevalue('cluster_client')
    # A computed array: the tiles exist only once computed.
    return da.from_array(array, chunks=chunks) * 1


@pytest.mark.parametrize('kind', ['zarr', 'h5py', 'dask', 'dask on a LocalCluster'])
def test_chunked_arrays_show_and_read_back_as_numpy(app, view, reference, tmp_path, request,
                                                    kind):
    picture = RNG.integers(0, 60000, (230, 310)).astype(np.uint16)
    array = store(kind, picture, (64, 96), tmp_path, request)
    source = klnimage.KLNImageArraySource(array)
    assert (source.width(), source.height(), source.sampleType()) == (310, 230, Type.UInt16)
    # Tiles from the chunks: 96 x 64 gathered to at least 256.
    assert source.levels()[0].tileSize == QSize(288, 256)
    if kind == 'dask on a LocalCluster':
        assert source.client() is request.getfixturevalue('cluster_client')
    failures = []
    source.tileFailed.connect(lambda level, rect, message: failures.append((rect, message)))
    for widget in (view, reference):
        widget.setLevels(0, 60000)
    image = complete_frame(app, shown(view, source), source)
    app.processEvents()
    assert failures == []
    expected = frame_of_array(app, reference, picture)
    assert same_pixels(image, expected), differences(image, expected, source)
    for x, y in [(0, 0), (309, 229), (100, 64), (287, 255 - 26)]:
        assert view.sampleAt(x, y) == [float(picture[y, x])]


@pytest.mark.parametrize('dtype, channels, channel_axis', [
    (np.uint8, 3, -1), ('>u2', 1, -1), (np.int8, 1, -1), (np.int16, 4, 0), (np.uint32, 1, -1),
    (np.int32, 1, -1), ('>f4', 3, 1), (np.float64, 1, -1), (bool, 1, -1), (np.int64, 1, -1),
    (np.uint64, 4, -1), (np.float16, 1, -1), (np.uint8, 1, 2),
], ids=str)
def test_every_sample_type_reads_back_its_values(app, view, tmp_path, dtype, channels,
                                                 channel_axis):
    zarr = pytest.importorskip('zarr')
    shape = (40, 50) if channels == 1 and channel_axis == -1 else (40, 50, channels)
    values = RNG.integers(-100, 250, shape)
    if np.dtype(dtype).kind in 'ub':
        values = np.abs(values) % (2 if np.dtype(dtype).kind == 'b' else 250)
    values = values.astype(dtype)
    if channel_axis in (0, 1):
        values = np.moveaxis(values, -1, channel_axis)
    array = zarr.array(values, chunks=(16,) * values.ndim)
    source = klnimage.KLNImageArraySource(array, channel_axis=channel_axis)
    assert source.channelCount() == channels
    complete_frame(app, shown(view, source), source)
    as_last = np.moveaxis(values, channel_axis, -1) if values.ndim == 3 else values
    for x, y in [(0, 0), (49, 39), (17, 33)]:
        assert view.sampleAt(x, y) == [float(v) for v in np.atleast_1d(as_last[y, x])]


class Shaped:
    """An array-like with shape and dtype that is no array."""
    def __init__(self, shape, dtype):
        self.shape, self.dtype = shape, dtype

    def __getitem__(self, key):
        return np.zeros(self.shape, self.dtype)[key]


@pytest.mark.parametrize('arrays, kwargs, error, words', [
    (Shaped((4, 4), np.complex64), {}, TypeError, 'not complex64'),
    (Shaped((4, 4), object), {}, TypeError, 'not object'),
    ('not an array', {}, TypeError, 'not str'),
    (Shaped((5,), np.uint8), {}, ValueError, 'not 1-D'),
    (Shaped((2, 3, 4, 1), np.uint8), {}, ValueError, 'not 4-D'),
    (Shaped((3, 4, 2), np.uint8), {}, ValueError, 'not 2'),
    (Shaped((3, 64, 64), np.uint8), {}, ValueError, 'pass channel_axis=0'),
    (Shaped((0, 4), np.uint16), {}, ValueError, 'empty'),
    (Shaped((4, 4), np.uint8), {'channel_axis': 0}, ValueError, 'no channel axis'),
    ([], {}, ValueError, 'needs an array'),
    ([Shaped((8, 8), np.uint16), Shaped((4, 4), np.float32)], {}, ValueError,
     'level 1 holds 1 channel(s) of float32'),
    ([Shaped((8, 8), np.uint8), Shaped((4, 9), np.uint8)], {}, ValueError,
     'larger than level 0'),
], ids=['complex64', 'object', 'str', '1-D', '4-D', 'two channels', 'channels first as last',
        'empty', 'channel axis of 2-D', 'no levels', 'levels of two types', 'level 1 wider'])
def test_arrays_an_array_source_cannot_show_are_refused(app, arrays, kwargs, error, words):
    with pytest.raises(error, match=words.replace('(', r'\(').replace(')', r'\)')):
        klnimage.KLNImageArraySource(arrays, **kwargs)


def test_a_multiscale_list_shows_the_level_of_the_zoom(app, view, reference, tmp_path):
    zarr = pytest.importorskip('zarr')
    full = RNG.integers(0, 200, (256, 384)).astype(np.uint8)
    # Levels a frame can tell apart: each reduced level its own values.
    halved = (full[::2, ::2] // 2 + 1).astype(np.uint8)
    quarter = np.full((64, 96), 250, np.uint8)
    group = zarr.open_group(str(tmp_path / 'pyramid.zarr'), mode='w')
    for name, level in zip('012', (full, halved, quarter)):
        group.array(name, level, chunks=(64, 64))
    source = klnimage.KLNImageArraySource([group[name] for name in '012'])
    assert [level.size for level in source.levels()] == [QSize(384, 256), QSize(192, 128),
                                                        QSize(96, 64)]
    assert [source.levelForScale(scale) for scale in (1, 2, 3, 4, 8)] == [0, 1, 1, 2, 2]
    for zoom_out, level in [(1, full), (2, halved), (4, quarter)]:
        image = complete_frame(app, shown(view, source, zoom_out), source)
        assert same_pixels(image, frame_of_array(app, reference, level)), zoom_out


class Failing(Tiled):
    """A 4 x 3 tiles uint16 picture of 32 x 32 tiles whose tile (1, 1) raises."""

    def __init__(self, values, parent=None):
        super().__init__(parent)
        self.values = values
        self.setLevels([Tiled.Level(QSize(values.shape[1], values.shape[0]), QSize(32, 32))],
                       Type.UInt16, 1)
        self.threads = set()

    def readTile(self, tile):
        self.threads.add(threading.get_ident())
        if (tile.column, tile.row) == (1, 1):
            raise KeyError('chunk 1.1 is missing')
        rect = tile.rect
        return self.values[rect.y():rect.bottom() + 1, rect.x():rect.right() + 1]


def test_a_python_read_that_raises_fails_its_tile_once(app, view):
    values = RNG.integers(0, 60000, (96, 128)).astype(np.uint16)
    source = Failing(values)
    reports = []
    source.tileFailed.connect(lambda level, rect, message: reports.append((level, rect, message)))
    view.setLevels(0, 60000)
    shown(view, source)
    image = complete_frame(app, view, source)
    for _ in range(3):  # more frames, also at another zoom: still one report
        view.setZoomOut(2)
        view.repaint()
        view.setZoomOut(1)
        image = complete_frame(app, view, source)
    app.processEvents()
    assert reports == [(0, QRect(32, 32, 32, 32), "KeyError: 'chunk 1.1 is missing'")]
    origin = view.frameRect().topLeft()
    assert image.pixel(origin.x() + 40, origin.y() + 40) & 0xffffff == PLACEHOLDER
    assert source.tileFailedAt(qt.QtCore.QPoint(40, 40))
    assert view.sampleAt(40, 40) == [] and view.sampleAt(70, 40) == [float(values[40, 70])]
    assert threading.get_ident() not in source.threads
    # The tile is read again once invalidated.
    source.invalidate(QRect(32, 32, 1, 1))
    complete_frame(app, view, source)
    wait_for(app, lambda: len(reports) == 2, 'the second report')


class Waiting(Tiled):
    """Tiles that come when the test lets them: readTile() waits in Python."""

    def __init__(self, parent=None):
        super().__init__(parent)
        self.setLevels([Tiled.Level(QSize(64, 64), QSize(64, 64))], Type.UInt8, 1)
        self.release = threading.Event()
        self.entered = threading.Event()

    def readTile(self, tile):
        self.entered.set()
        self.release.wait(30)
        return np.full((64, 64), 200, np.uint8)


def test_frames_and_python_go_on_while_a_python_read_waits(app, view):
    source = Waiting()
    shown(view, source)
    view.repaint()
    wait_for(app, source.entered.is_set, 'the read to start')
    # The GUI thread runs Python and draws frames while the read waits.
    origin = view.frameRect().topLeft()
    for _ in range(5):
        image = view.grab().toImage()
        assert image.pixel(origin.x() + 10, origin.y() + 10) & 0xffffff == PLACEHOLDER
    source.release.set()
    image = complete_frame(app, view, source)
    assert image.pixel(origin.x() + 10, origin.y() + 10) & 0xffffff == 0xc8c8c8


def test_deleting_sources_mid_read_is_safe(app):
    # In a process of its own: a wait for the GIL that never ends would hang
    # it, not the suite.
    script = textwrap.dedent('''
        import gc, sys, threading, time
        import numpy as np
        from PyQt{major} import QtCore, QtWidgets
        import klnimage
        Tiled = klnimage.KLNImageTiledSource
        app = QtWidgets.QApplication([])

        class Busy(Tiled):
            """Reads that hold the GIL (a busy loop) and let it go (a sleep)."""
            def __init__(self, parent=None):
                super().__init__(parent)
                self.setLevels([Tiled.Level(QtCore.QSize(2048, 2048), QtCore.QSize(64, 64))],
                               Tiled.SampleType.UInt8, 1)
                self.started = threading.Event()
            def readTile(self, tile):
                self.started.set()
                end = time.monotonic() + 0.02
                while time.monotonic() < end:
                    pass
                time.sleep(0.02)
                return np.zeros((64, 64), np.uint8)

        def reading(parent=None):
            source = Busy(parent)
            view = klnimage.KLNImage()
            view.resize(800, 800)
            view.setSource(source)
            view.show()
            deadline = time.monotonic() + 30
            while not source.started.wait(0.01):
                assert time.monotonic() < deadline
                app.processEvents()
                view.repaint()
            return source, view

        # Python lets go of it while its workers read.
        source, view = reading()
        view.setSource(None)
        del source
        gc.collect()
        # Deleted from C++ with the GIL held: its parent goes.
        parent = QtCore.QObject()
        source, view = reading(parent)
        del source, parent
        gc.collect()
        # Deleted from C++ in the event loop.
        source, view = reading()
        source.deleteLater()
        del source
        app.sendPostedEvents(None, QtCore.QEvent.Type.DeferredDelete)
        # The process ends with reads under way.
        source, view = reading()
        print('deleted')
    ''').format(major=qt.QtCore.PYQT_VERSION_STR[0])
    done = subprocess.run([sys.executable, '-c', script], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ))
    assert done.returncode == 0 and done.stdout.strip() == 'deleted', done.stderr
