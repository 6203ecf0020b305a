# SPDX-License-Identifier: BSD-3-Clause
"""NumPy arrays shown through a pixel source: levels, colour maps, true values."""

import gc
import math
import os
import subprocess
import sys
import textwrap
import weakref

import numpy as np
import pytest

import klnimage
from conftest import qt

KLNImage = klnimage.KLNImage
RNG = np.random.default_rng(19)


def shown(view, source):
    """Shows source 1:1 at the top-left corner and returns the painted widget."""
    view.resize(48, 32)
    view.zoomIn = view.zoomOut = 1
    view.centerImage = False
    view.setSource(source)
    view.show()
    return view.grab().toImage()


def frame_pixel(image, view, x, y):
    origin = view.frameRect().topLeft()
    return image.pixel(origin.x() + x, origin.y() + y) & 0xffffff


def display(v, low, high):
    """The display value of a sample, as the README's arithmetic has it."""
    if v <= low:
        return 0
    if v >= high:
        return 255
    return int((v - low) * (255 / (high - low)) + 0.5)


def test_uint16_levels_and_over_colour_give_the_documented_grey(view):
    samples = np.array([[0, 1000, 1001, 2500], [3999, 4000, 65535, 1234]], np.uint16)
    view.setLevels(1000, 4000)
    view.setOverColor(qt.QtGui.QColor(255, 0, 0))
    image = shown(view, klnimage.sourceFromArray(samples))
    for y in range(2):
        for x in range(4):
            v = float(samples[y, x])
            d = display(v, 1000, 4000)
            expected = 0xff0000 if v > 4000 else d * 0x010101
            assert frame_pixel(image, view, x, y) == expected, (x, y, v)
            assert view.sampleAt(x, y) == [v]


def test_float32_colour_table_nan_and_infinities_in_a_flipped_array(view):
    table = [0xff000000, 0xffff0000, 0xff00ff00, 0xff0000ff]
    stored = np.array([[-1.5, 0.0, 0.5, 2.0], [np.inf, -np.inf, np.nan, 1.25]], np.float32)
    samples = stored[::-1]  # rows bottom up: a negative stride, no copy
    view.setLevels(-1.0, 2.0)
    view.setColorTable(table)
    view.setNanColor(qt.QtGui.QColor(1, 2, 3))
    image = shown(view, klnimage.sourceFromArray(samples))
    for y in range(2):
        for x in range(4):
            v = float(samples[y, x])
            if math.isnan(v):
                assert frame_pixel(image, view, x, y) == 0x010203
                assert math.isnan(view.sampleAt(x, y)[0])
                continue
            d = 0 if v == -math.inf else 255 if v == math.inf else display(v, -1.0, 2.0)
            entry = table[(d * (len(table) - 1) + 127) // 255]
            assert frame_pixel(image, view, x, y) == entry & 0xffffff, (x, y, v)
            assert view.sampleAt(x, y) == [v]


def test_colour_map_setting_changes_the_frame(view):
    samples = np.linspace(0, 1, 4 * 3, dtype=np.float64).reshape(3, 4)
    grey = shown(view, klnimage.sourceFromArray(samples))
    view.setColorMap(KLNImage.ColorMap.Viridis)
    assert view.colorMap() == KLNImage.ColorMap.Viridis
    viridis = view.grab().toImage()
    assert frame_pixel(grey, view, 0, 0) == 0
    # Viridis starts dark purple and ends yellow, unlike grey.
    low, high = frame_pixel(viridis, view, 0, 0), frame_pixel(viridis, view, 3, 2)
    assert (low & 0xff) > (low >> 16) and (high >> 16) > (high & 0xff)


DTYPES = [np.uint8, np.uint16, np.int16, np.uint32, np.float32, np.float64, '>u2', '<f8']


def layout(array, kind):
    if kind == 'contiguous':
        return array
    if kind == 'flipped':
        return array[::-1]
    # A region of a larger, padded picture.
    larger = np.zeros((array.shape[0] + 3, array.shape[1] + 5) + array.shape[2:], array.dtype)
    larger[2:2 + array.shape[0], 1:1 + array.shape[1]] = array
    return larger[2:2 + array.shape[0], 1:1 + array.shape[1]]


@pytest.mark.parametrize('kind', ['contiguous', 'flipped', 'region'])
@pytest.mark.parametrize('channels', [1, 3, 4])
@pytest.mark.parametrize('dtype', DTYPES, ids=str)
def test_array_layouts_give_their_true_values_without_a_copy(view, dtype, channels, kind):
    shape = (5, 7) if channels == 1 else (5, 7, channels)
    values = RNG.integers(0, 250, shape).astype(dtype)
    array = layout(values, kind)
    source = klnimage.sourceFromArray(array)
    assert (source.width(), source.height(), source.channelCount()) == (7, 5, channels)
    assert source.bytesPerLine() == array.strides[0]
    assert int(source.data()) == array.__array_interface__['data'][0]
    shown(view, source)
    for y, x in [(0, 0), (2, 3), (4, 6)]:
        assert view.sampleAt(x, y) == [float(v) for v in np.atleast_1d(array[y, x])]
    assert view.sampleAt(7, 0) == []


@pytest.mark.parametrize('array, error', [
    (np.zeros((3, 4), np.complex64), TypeError),
    (np.zeros((3, 4), object), TypeError),
    ('not an array', TypeError),
    (np.zeros(5, np.uint8), ValueError),
    (np.zeros((2, 3, 4, 1), np.uint8), ValueError),
    (np.zeros((3, 4, 65), np.uint8), ValueError),
    (np.zeros((0, 4), np.uint16), ValueError),
    (np.zeros((4, 8), np.uint8)[:, ::2], ValueError),
    (np.zeros((4, 6), np.float32).T, ValueError),
    (np.broadcast_to(np.arange(4, dtype=np.uint8), (3, 4)), ValueError),
], ids=['complex64', 'object', 'str', '1-D', '4-D', '65 channels', 'empty',
        'every second column', 'transposed', 'broadcast rows'])
def test_arrays_a_source_cannot_show_are_refused(app, array, error):
    with pytest.raises(error):
        klnimage.sourceFromArray(array)
    source = klnimage.sourceFromArray(np.ones((2, 2), np.uint8))
    with pytest.raises(error):
        source.setArray(array)
    assert source.isValid() and source.valuesAt(1, 1) == [1.0]


def test_a_shown_source_keeps_its_array_and_lets_it_go(view):
    array = np.full((6, 9), 7, np.uint16)
    watch = weakref.ref(array)
    view.setSource(klnimage.sourceFromArray(array))
    del array
    for _ in range(30):
        gc.collect()
        view.repaint()
        assert view.sampleAt(8, 5) == [7.0]
    view.setSource(None)
    gc.collect()
    assert watch() is None
    assert view.sampleAt(0, 0) == [255.0, 255.0, 255.0, 255.0]


def test_collector_stress_with_sources_widgets_and_arrays(app):
    survivors = []
    for round in range(40):
        widget = KLNImage()
        widget.resize(40, 30)
        array = np.full((8, 8, 3), round % 250, np.uint8)
        source = klnimage.sourceFromArray(array)
        widget.setSource(source)
        if round % 3 == 0:
            source.setArray(np.full((4, 4), 3, np.float32))  # the old array goes
        del array, source
        if round % 4 == 0:
            survivors.append(widget)
        del widget
        gc.collect()
        for kept in survivors:
            kept.repaint()
            assert kept.sampleAt(0, 0)
    for kept in survivors:
        kept.deleteLater()
    app.sendPostedEvents(None, qt.QtCore.QEvent.Type.DeferredDelete)


def test_a_source_deleted_from_cpp_is_forgotten(view):
    parent = qt.QtCore.QObject()
    source = klnimage.KLNImageBufferSource(parent)
    source.setArray(np.zeros((3, 3), np.uint8))
    view.setSource(source)
    del parent
    gc.collect()
    assert view.source() is None
    view.repaint()
    assert view.sampleAt(0, 0) == [255.0, 255.0, 255.0, 255.0]


def test_map_file_gives_an_owned_source(view, tmp_path):
    values = RNG.standard_normal((6, 5)).astype('>f4')
    np.save(tmp_path / 'frame.npy', values)
    source = klnimage.KLNImageBufferSource.mapFile(str(tmp_path / 'frame.npy'))
    assert source.isMapped() and source.sampleType() == klnimage.KLNImageSource.SampleType.Float32
    view.setSource(source)
    del source
    gc.collect()
    view.repaint()
    assert view.sampleAt(4, 5) == [float(values[5, 4])]
    (tmp_path / 'bad.npy').write_bytes(b'not numpy')
    with pytest.raises(OSError):
        klnimage.KLNImageBufferSource.mapFile(str(tmp_path / 'bad.npy'))


def test_map_raw_file_reads_its_layout(view, tmp_path):
    # Big-endian int16 rows of 5 pixels padded to 12 bytes, after a 7-byte header.
    values = RNG.integers(-32768, 32767, (4, 5)).astype('>i2')
    rows = b''.join(row.tobytes() + b'\0\0' for row in values)
    (tmp_path / 'frame.raw').write_bytes(b'header!' + rows)
    source = klnimage.KLNImageBufferSource.mapFile(
            str(tmp_path / 'frame.raw'), 5, 4, klnimage.KLNImageSource.SampleType.Int16,
            offset=7, bytesPerLine=12, byteOrder=qt.QtCore.QSysInfo.Endian.BigEndian)
    assert source.isMapped() and source.size() == qt.QtCore.QSize(5, 4)
    view.setSource(source)
    view.repaint()
    assert [view.sampleAt(x, 3)[0] for x in range(5)] == [float(v) for v in values[3]]
    with pytest.raises(OSError, match='frame.raw'):
        klnimage.KLNImageBufferSource.mapFile(
                str(tmp_path / 'frame.raw'), 5, 5, klnimage.KLNImageSource.SampleType.Int16,
                offset=7, bytesPerLine=12)


@pytest.mark.skipif(not hasattr(os, 'mkfifo'), reason='pipes as files are a Unix matter')
def test_map_file_refuses_a_pipe_at_once(app, tmp_path):
    # Opening a pipe for reading waits for a writer: the source never opens it.
    pipe = str(tmp_path / 'frame.npy')
    os.mkfifo(pipe)
    with pytest.raises(OSError, match='no regular file'):
        klnimage.KLNImageBufferSource.mapFile(pipe)
    with pytest.raises(OSError, match='no regular file'):
        klnimage.KLNImageBufferSource.mapFile(pipe, 4, 4, klnimage.KLNImageSource.SampleType.UInt8)


@pytest.mark.parametrize('table, error', [
    ([0xff000000, 2**40], OverflowError),
    ([-1], OverflowError),
    ([2**64], OverflowError),
    (['white'], TypeError),
], ids=['past 32 bits', 'negative', 'past 64 bits', 'no integer'])
def test_a_colour_table_of_what_is_no_colour_is_refused(view, table, error):
    view.setColorTable(np.array([0xff000000, 0xffffffff], np.uint32))
    with pytest.raises(error):
        view.setColorTable(table)
    assert list(view.colorTable()) == [0xff000000, 0xffffffff]


def run_isolated(code):
    """Runs code in a Python of its own, under AddressSanitizer's checks of
    the heap where its runtime is there, and returns the finished process."""
    environment = dict(os.environ)
    environment['PYTHONPATH'] = os.pathsep.join(
            [os.path.dirname(os.path.abspath(__file__)), environment.get('PYTHONPATH', '')])
    asan = subprocess.run(['gcc', '-print-file-name=libasan.so'], capture_output=True,
                          text=True, check=False).stdout.strip() if _has_gcc() else ''
    if os.path.isabs(asan) and os.path.exists(asan):
        # Python leaks by design; only faults of the heap count.
        environment['LD_PRELOAD'] = asan
        environment['ASAN_OPTIONS'] = 'detect_leaks=0:halt_on_error=1'
    return subprocess.run([sys.executable, '-c', textwrap.dedent(code)], env=environment,
                          capture_output=True, text=True, timeout=120, check=False)


def _has_gcc():
    return any(os.access(os.path.join(folder, 'gcc'), os.X_OK)
               for folder in os.environ.get('PATH', '').split(os.pathsep))


def test_a_source_that_changes_its_format_while_it_answers_corrupts_nothing():
    # Each call switches between one byte and four doubles per pixel, and
    # answers in the new format: the widget's buffers were sized for the
    # format it asked in, so a larger answer is refused, never copied.
    process = run_isolated('''
        import numpy as np
        import klnimage
        from conftest import qt

        UInt8, Float64 = klnimage.KLNImageSource.SampleType.UInt8, klnimage.KLNImageSource.SampleType.Float64

        class LearnsItsFormat(klnimage.KLNImageSource):
            def __init__(self):
                super().__init__()
                self.wide = False
                self.setFormat(qt.QtCore.QSize(4096, 4), UInt8, 1)

            def readRow(self, y, columns):
                self.wide = not self.wide
                self.setFormat(qt.QtCore.QSize(4096, 4), Float64 if self.wide else UInt8,
                               4 if self.wide else 1)
                if self.wide:
                    # Plain bytes: only the size can tell them wrong.
                    return np.ones((len(columns), 4), np.float64).tobytes()
                return np.ones(len(columns), np.uint8)

        app = qt.QtWidgets.QApplication([])
        source = LearnsItsFormat()
        view = klnimage.KLNImage()
        view.resize(300, 8)
        view.setSource(source)
        view.show()
        for _ in range(4):
            view.grab()
            view.sampleAt(3, 1)
        print('survived')
        ''')
    assert process.returncode == 0 and 'survived' in process.stdout, process.stderr[-3000:]
    assert 'gave 9600 bytes of samples, the row needs 300' in process.stderr


class TiledSource(klnimage.KLNImageSource):
    """A source that holds only the tiles it was given, as a tiled file reader would."""

    def __init__(self, values, tile=4):
        super().__init__()
        self.values = values
        self.tile = tile
        self.held = set()
        self.requests = []
        self.frames = []
        self.in_frame = False
        self.setFormat(qt.QtCore.QSize(values.shape[1], values.shape[0]),
                       klnimage.KLNImageSource.SampleType.Float32, 1)

    def give(self, tx, ty):
        self.held.add((tx, ty))
        t = self.tile
        self.regionChanged.emit(qt.QtCore.QRect(tx * t, ty * t, t, t))

    def beginFrame(self, region, scale):
        self.frames.append((region, scale))
        self.in_frame = True

    def endFrame(self):
        self.in_frame = False

    def readRow(self, y, columns):
        columns = np.asarray(columns)
        self.requests.append((y, columns.copy(), self.in_frame))
        ready = np.array([(c // self.tile, y // self.tile) in self.held for c in columns])
        if not ready.any():
            return None
        samples = self.values[y, columns]
        return samples if ready.all() else (samples, ready.astype(np.uint8))


def test_a_python_source_fills_in_as_its_tiles_arrive(view):
    values = RNG.uniform(0.0, 1.0, (8, 8)).astype(np.float32)
    source = TiledSource(values)
    image = shown(view, source)
    assert source.requests and all(r[1].dtype == np.int32 for r in source.requests)
    # Each frame is announced with what it shows, and its rows are read inside it.
    assert source.frames and all(f == (qt.QtCore.QRect(0, 0, 8, 8), 1.0) for f in source.frames)
    assert all(r[2] for r in source.requests) and not source.in_frame
    assert frame_pixel(image, view, 1, 1) == 0x808080  # not ready: the placeholder
    assert view.sampleAt(1, 1) == []
    source.give(0, 0)
    image = view.grab().toImage()
    # Row 1 is partial now: the first tile's columns are ready, the second's are not.
    assert frame_pixel(image, view, 1, 1) == display(float(values[1, 1]), 0.0, 1.0) * 0x010101
    assert frame_pixel(image, view, 5, 1) == 0x808080
    assert view.sampleAt(1, 1) == [float(values[1, 1])]
    for tile in [(1, 0), (0, 1), (1, 1)]:
        source.give(*tile)
    image = view.grab().toImage()
    assert all(frame_pixel(image, view, x, y) == display(float(values[y, x]), 0.0, 1.0) * 0x010101
               for y in range(8) for x in range(8))


class BadSource(klnimage.KLNImageSource):
    def __init__(self, answer):
        super().__init__()
        self.answer = answer
        self.setFormat(qt.QtCore.QSize(4, 2), klnimage.KLNImageSource.SampleType.UInt16, 1)

    def readRow(self, y, columns):
        if isinstance(self.answer, Exception):
            raise self.answer
        return self.answer


@pytest.mark.parametrize('answer, message', [
    (np.zeros(4, np.uint8), 'gave 4 bytes of samples, the row needs 8'),  # bytes
    (np.zeros(4, np.int16), 'not \'h\''),
    (np.zeros(3, np.uint16), 'gave 6 bytes of samples, the row needs 8'),
    (np.zeros(4, '>u2'), 'byte order'),
    ((np.zeros(4, np.uint16), np.ones(3, np.uint8)), 'ready flags'),
    ((np.zeros(4, np.uint16),), 'a pair'),
    (ValueError('the file went away'), 'the file went away'),
], ids=['uint8', 'int16', 'short', 'big-endian', 'short-flags', 'one-tuple', 'exception'])
def test_a_bad_python_answer_is_printed_and_shown_not_ready(view, capfd, answer, message):
    image = shown(view, BadSource(answer))
    assert frame_pixel(image, view, 0, 0) == 0x808080
    assert view.sampleAt(0, 0) == []
    assert message in capfd.readouterr().err


def test_built_in_sources_answer_read_row_from_python(app):
    values = np.arange(12, dtype=np.int16).reshape(3, 4) - 6
    source = klnimage.sourceFromArray(values)
    columns = np.array([0, 2, 3], np.int32)
    assert np.frombuffer(source.readRow(2, columns), np.int16).tolist() == [2, 4, 5]
    with pytest.raises(ValueError, match='ascend'):
        source.readRow(0, np.array([2, 1], np.int32))
    with pytest.raises(ValueError, match='row 3'):
        source.readRow(3, columns)
    with pytest.raises(TypeError, match='int32'):
        source.readRow(0, np.array([0, 1], np.int64))


def test_a_buffer_source_subclass_builds_on_its_own_rows(view):
    class Negated(klnimage.KLNImageBufferSource):
        def readRow(self, y, columns):
            return -np.frombuffer(super().readRow(y, columns), np.int16)

    values = np.arange(12, dtype=np.int16).reshape(3, 4)
    source = Negated()
    source.setArray(values)
    view.setSource(source)
    assert view.sampleAt(3, 2) == [-11.0]
