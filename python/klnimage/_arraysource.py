# SPDX-License-Identifier: BSD-3-Clause
"""KLNImageArraySource: a tiled source over chunked, lazy array-likes (zarr
arrays, h5py datasets, dask arrays, anything with shape, dtype and slicing),
one array or a list of them as the levels of a multiscale picture."""

import importlib
import math
import sys
import threading

try:
    import numpy
except ImportError:  # the package goes without NumPy; this source needs it
    numpy = None

from . import KLNImageSource, KLNImageTiledSource

_QtCore = importlib.import_module(
        ('PyQt5' if KLNImageTiledSource.__module__.endswith('_qt5') else 'PyQt6') + '.QtCore')

_SampleType = KLNImageSource.SampleType

# Element types shown as they are, by NumPy kind and size.
_TYPES = {
    'u1': _SampleType.UInt8, 'i1': _SampleType.Int8,
    'u2': _SampleType.UInt16, 'i2': _SampleType.Int16,
    'u4': _SampleType.UInt32, 'i4': _SampleType.Int32,
    'f4': _SampleType.Float32, 'f8': _SampleType.Float64,
}
# Element types converted as each tile is read, as the buffer source does:
# bool as uint8, NumPy's default integers through double, float16 exactly.
_CONVERTED = {'b1': 'u1', 'i8': 'f8', 'u8': 'f8', 'f2': 'f4'}

# The tile lengths taken from a chunk length: chunks below the shortest are
# gathered into tiles of several, those above the longest cut into parts.
_SHORTEST_TILE = 256
_LONGEST_TILE = 4096
_PLAIN_TILE = 512

# How often a tile that a cluster computes checks that the source still
# wants it, in seconds.
_POLL = 0.05

# Worker threads of a source whose tiles a dask.distributed cluster
# computes: each one only waits for its future, so more of them keep more
# of the cluster busy.
_CLUSTER_WORKERS = 16


def _is_dask(array):
    return hasattr(array, '__dask_graph__') and hasattr(array, 'compute')


def _tile_length(chunk):
    """The tile length along an axis whose chunks are chunk long."""
    if not chunk or chunk < 1:
        return _PLAIN_TILE
    if chunk < _SHORTEST_TILE:
        return chunk * math.ceil(_SHORTEST_TILE / chunk)
    if chunk <= _LONGEST_TILE:
        return chunk
    return math.ceil(chunk / math.ceil(chunk / _LONGEST_TILE))


def _chunk_of(array, axis):
    """The chunk length of array along axis, or None where it has no chunks."""
    chunks = getattr(array, 'chunks', None)
    if chunks is None:
        return None
    try:
        chunk = chunks[axis]
    except (TypeError, IndexError):
        return None
    if isinstance(chunk, tuple):  # dask: the length of every chunk
        chunk = chunk[0] if chunk else None
    return chunk if isinstance(chunk, int) else None


def _size_of(value):
    """(width, height) of a tile size given as an int, a pair or a QSize."""
    if isinstance(value, _QtCore.QSize):
        return value.width(), value.height()
    if isinstance(value, int):
        return value, value
    width, height = value
    return int(width), int(height)


class _Level:
    """One array of a source, with the axes it is read along."""

    def __init__(self, array, channel_axis, tile_size, index):
        where = 'level {}: '.format(index) if index is not None else ''
        shape, dtype = getattr(array, 'shape', None), getattr(array, 'dtype', None)
        if shape is None or dtype is None or not hasattr(array, '__getitem__'):
            raise TypeError('{}an array source takes array-likes with shape, dtype and slicing '
                            '(zarr, h5py, dask, NumPy), not {}'.format(
                                    where, type(array).__name__))
        try:
            dtype = numpy.dtype(dtype)
        except TypeError:
            raise TypeError('{}the array has no NumPy dtype ({!r})'.format(where, dtype))
        shape = tuple(int(length) for length in shape)
        if len(shape) not in (2, 3):
            raise ValueError('{}expected a 2-D (rows, columns) or 3-D (rows, columns, channels) '
                             'array, not {}-D'.format(where, len(shape)))
        if len(shape) == 2:
            if channel_axis != -1:
                raise ValueError('{}channel_axis={}: a 2-D array has no channel axis, it is one '
                                 'channel'.format(where, channel_axis))
            self.channel_axis = None
            row_axis, column_axis, channels = 0, 1, 1
        else:
            if not -3 <= channel_axis <= 2:
                raise ValueError('{}channel_axis={} is no axis of a 3-D array (0, 1 or 2)'.format(
                        where, channel_axis))
            self.channel_axis = channel_axis % 3
            row_axis, column_axis = [axis for axis in range(3) if axis != self.channel_axis]
            channels = shape[self.channel_axis]
            if channels not in (1, 3, 4):
                hint = ('; for channels first, (3, rows, columns), pass channel_axis=0'
                        if self.channel_axis == 2 and shape[0] in (3, 4) else '')
                raise ValueError('{}an array source takes 1, 3 (RGB) or 4 (RGBA) channels, not '
                                 '{}{}'.format(where, channels, hint))
        self.height, self.width, self.channels = shape[row_axis], shape[column_axis], channels
        if self.width < 1 or self.height < 1:
            raise ValueError('{}the array is empty'.format(where))
        if self.width > 2**31 - 1 or self.height > 2**31 - 1:
            raise ValueError('{}the array is larger than a source can be'.format(where))

        code = '{}{}'.format(dtype.kind, dtype.itemsize)
        if code not in _TYPES and code not in _CONVERTED:
            raise TypeError('{}an array source takes uint8, int8, uint16, int16, uint32, int32, '
                            'float32 or float64 samples, bool as uint8, int64 and uint64 through '
                            'float64 and float16 through float32, not {}'.format(where, dtype))
        self.target = numpy.dtype(_CONVERTED.get(code, code))
        self.sample_type = _TYPES[self.target.kind + str(self.target.itemsize)]
        self.is_bool = dtype.kind == 'b'
        self.array = array
        self.is_dask = _is_dask(array)
        if tile_size is not None:
            self.tile = _size_of(tile_size)
            if self.tile[0] < 1 or self.tile[1] < 1:
                raise ValueError('tileSize must be positive, not {}'.format(tile_size))
        else:
            self.tile = (_tile_length(_chunk_of(array, column_axis)),
                         _tile_length(_chunk_of(array, row_axis)))

    def block(self, top, bottom, left, right):
        """The unread block of rows top to bottom, columns left to right."""
        rows, columns = slice(top, bottom), slice(left, right)
        if self.channel_axis is None or self.channel_axis == 2:
            return self.array[rows, columns]
        if self.channel_axis == 0:
            return self.array[:, rows, columns]
        return self.array[rows, :, columns]

    def samples(self, block):
        """The block as the source hands it over: channels last, in the
        source's type and the machine's byte order."""
        block = numpy.asarray(block)
        if self.channel_axis in (0, 1):
            block = numpy.moveaxis(block, self.channel_axis, -1)
        if self.is_bool:
            return block.astype(numpy.uint8, copy=False)
        if block.dtype != self.target:
            block = block.astype(self.target)
        return block


class KLNImageArraySource(KLNImageTiledSource):
    """KLNImageArraySource(array, channel_axis=-1, tileSize=None, client=None, parent=None)

    A KLNImageTiledSource over a chunked, lazy array: a zarr array, an h5py
    dataset, a dask array, or anything with shape, dtype and slicing (a
    NumPy array or memmap too). Only the tiles a frame shows are read, on
    the source's worker threads, and kept in its cache (cacheLimit()
    bytes, 256 MiB by default), so a picture far larger than memory shows
    at the cost of what is on screen.

    array is one array, or a list of them: the levels of a multiscale
    picture, level 0 the full picture and the others reduced copies of it
    (the OME-Zarr and napari convention: the datasets of a multiscale
    group, largest first). Far zoomed out, a frame reads the coarsest level
    that still has a pixel per frame pixel.

    Each array is 2-D (rows, columns) or 3-D with 1, 3 (RGB) or 4 (RGBA)
    channels, along the last axis or the one channel_axis names (0 for
    (channels, rows, columns)); every level has the same channels and
    element type. uint8, int8, uint16, int16, uint32, int32, float32 and
    float64 show as they are, in either byte order; bool as uint8, int64
    and uint64 through float64 and float16 as float32, converted tile by
    tile. Other element types raise TypeError, other shapes ValueError.

    Tiles follow the array's chunks where it has them (chunks under 256 are
    gathered into larger tiles, those over 4096 cut), 512 x 512 otherwise;
    tileSize (an int, a (width, height) pair or a QSize) sets them for
    every level instead.

    A dask array is computed tile by tile: through client, a
    dask.distributed Client, where one is given or is the default one (the
    last made), as a future the worker thread waits for while the cluster
    computes, so that tiles show as they are computed and the GUI never
    waits; through dask's own scheduler otherwise. Deleting the source
    cancels the futures still computing.
    """

    def __init__(self, array, channel_axis=-1, tileSize=None, client=None, parent=None):
        if numpy is None:
            raise ImportError('KLNImageArraySource needs NumPy')
        super().__init__(parent)
        arrays = list(array) if isinstance(array, (list, tuple)) else [array]
        if not arrays:
            raise ValueError('an array source needs an array, or a list of levels')
        multiscale = len(arrays) > 1
        levels = [_Level(level, channel_axis, tileSize, index if multiscale else None)
                  for index, level in enumerate(arrays)]
        first = levels[0]
        for index, level in enumerate(levels[1:], 1):
            if (level.sample_type, level.channels) != (first.sample_type, first.channels):
                raise ValueError(
                        'level {} holds {} channel(s) of {}, level 0 {} of {}: the levels of a '
                        'picture hold the same samples'.format(
                                index, level.channels, level.target, first.channels,
                                first.target))
            if level.width > first.width or level.height > first.height:
                raise ValueError('level {} ({} x {}) is larger than level 0 ({} x {}): level 0 '
                                 'is the full picture, the others reduced copies'.format(
                                         index, level.width, level.height, first.width,
                                         first.height))
        self._levels = levels
        self._client = client
        if client is None and any(level.is_dask for level in levels):
            self._client = self._default_client()
        if self._client is not None:
            self.setWorkerCount(_CLUSTER_WORKERS)
        self.setLevels([KLNImageTiledSource.Level(_QtCore.QSize(level.width, level.height),
                                                  _QtCore.QSize(*level.tile))
                        for level in levels], first.sample_type, first.channels)

    @staticmethod
    def _default_client():
        distributed = sys.modules.get('distributed')
        if distributed is None:
            return None
        try:
            return distributed.default_client()
        except ValueError:
            return None

    def arrays(self):
        """arrays(self) -> list

        The arrays of the levels, level 0 first."""
        return [level.array for level in self._levels]

    def client(self):
        """client(self) -> Optional[distributed.Client]

        The dask.distributed client that computes the tiles of dask arrays,
        or None."""
        return self._client

    def readTile(self, tile):
        """readTile(self, tile: KLNImageTiledSource.Tile) -> numpy.ndarray

        The samples of tile, read from its level's array on a worker
        thread."""
        level = self._levels[tile.level]
        rect = tile.rect
        block = level.block(rect.y(), rect.y() + rect.height(),
                            rect.x(), rect.x() + rect.width())
        if level.is_dask and self._client is not None:
            block = self._computed(block)
        return level.samples(block)

    def _computed(self, block):
        """The block computed on the cluster: a future this worker thread
        waits for, cancelled when the source stops."""
        future = self._client.compute(block)
        # Waits for the future itself, not for its result: a gather cut
        # short by a timeout would drop the transfer under way.
        done = threading.Event()
        future.add_done_callback(lambda _: done.set())
        try:
            while not done.wait(_POLL):
                if self.readingStopped():
                    raise RuntimeError('the source stopped reading')
            return future.result()
        finally:
            if not future.done():
                future.cancel()
