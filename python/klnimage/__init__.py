# SPDX-License-Identifier: BSD-3-Clause
"""KLNImage, the pixel-exact image view widget, for PyQt5 and PyQt6.

KLNImage shows a picture at an integer zoom ratio zoomIn : zoomOut from the
image point (originX, originY), with an optional overlay picture and pixel
grid, maps pointer positions to image coordinates and re-emits nearly every
widget event as a signal. imageFromArray() and KLNImage.setArray() show a
NumPy array without copying its pixels; sourceFromArray() and the pixel
sources (KLNImageSource, KLNImageBufferSource) show scientific data with
levels and colour maps; showChannels() shows the channels of an array as an
additive composite, each with its own colour, contrast limits and gamma, as
napari's channel_axis does; stackFromArray() shows an array of named axes
(z, t, channels) one slice at a time. KLNImageTiledSource is the base of
sources read a tile at a time on worker threads, subclassable in Python;
KLNImageArraySource shows zarr, h5py and dask arrays (and lists of them, the
levels of a multiscale picture) that way. __version__ is the version of the
KLNImage library the module is built with.

The package holds one compiled module per PyQt, klnimage._qt5 and
klnimage._qt6, and loads the one of the PyQt in use: the one already
imported, or else the one QT_API names (pyqt5 or pyqt6), or else the first
of PyQt5 and PyQt6 that is installed with its module. Import PyQt before
klnimage where both are installed: one process holds only one Qt.
"""

import importlib
import importlib.util
import os
import sys

_MODULES = {'PyQt5': '_qt5', 'PyQt6': '_qt6'}


def _pyqt_order():
    """The PyQts to try, in order."""
    in_use = [pyqt for pyqt in _MODULES if pyqt in sys.modules]
    if in_use:
        return in_use
    order = list(_MODULES)
    if os.environ.get('QT_API', '').lower() == 'pyqt6':
        order.reverse()
    return order


def _load():
    """The compiled module of the first PyQt of _pyqt_order() that is there
    with its module; its own import errors are raised as they are."""
    tried = []
    for pyqt in _pyqt_order():
        module = __name__ + '.' + _MODULES[pyqt]
        if importlib.util.find_spec(module) is None:
            tried.append('{} (no {} is installed)'.format(pyqt, module))
        elif pyqt not in sys.modules and importlib.util.find_spec(pyqt) is None:
            tried.append('{} (not installed)'.format(pyqt))
        else:
            return importlib.import_module(module)
    raise ImportError('klnimage found no PyQt to run with: tried ' + ', '.join(tried))


_module = _load()
globals().update({name: getattr(_module, name) for name in dir(_module)
                  if not name.startswith('_')})
__version__ = _module.__version__
_QtGui = importlib.import_module(
    ('PyQt5' if _module.__name__.endswith('_qt5') else 'PyQt6') + '.QtGui')
del _module


def _per_channel(value, count, name):
    """value for each of count channels: value itself where it is one for
    all (a scalar, a colour name, an (r, g, b) tuple), else its items."""
    if value is None:
        return [None] * count
    single = isinstance(value, (str, int, float, _QtGui.QColor)) or (
        isinstance(value, tuple) and len(value) in (3, 4)
        and all(isinstance(v, int) for v in value) and name != 'contrast_limits')
    if single or (name == 'contrast_limits' and len(value) == 2
                  and all(isinstance(v, (int, float)) for v in value)):
        return [value] * count
    items = list(value)
    if len(items) != count:
        raise ValueError('{} has {} items for {} channels'.format(name, len(items), count))
    return items


def _colour(value):
    """A QColor of a QColor, a name ('green', '#00ff00') or an (r, g, b)
    tuple of 0 to 255."""
    if isinstance(value, _QtGui.QColor):
        return value
    if isinstance(value, str):
        colour = _QtGui.QColor(value)
        if not colour.isValid():
            raise ValueError('{!r} names no colour'.format(value))
        return colour
    return _QtGui.QColor(*value)


def showChannels(view, array, channel_axis=0, colors=None, contrast_limits=None,
                 gamma=None, visible=None):
    """Shows the channels of array on view as an additive composite and
    returns the source that holds them, as napari's
    add_image(array, channel_axis=...) shows one layer per channel.

    channel_axis is the axis of the 3-D array that holds the channels (the
    first by default; 1 to 64 of them); see sourceFromArray() for the element
    types and when the samples are copied. Each of colors (a QColor, a colour
    name or an (r, g, b) tuple), contrast_limits ((low, high) levels), gamma
    and visible (bool) is one value for every channel or a sequence of one
    per channel; None keeps the view's setting (the default colours are red,
    green, blue, white, cyan, magenta, yellow, and again; the default levels
    the sample type's range). KLNImage.setChannelColor() and its neighbours
    change them later.
    """
    import numpy
    array = numpy.asarray(array)
    if array.ndim == 3 and channel_axis in (-1, 2):
        # Channels last are shown where they lie when they are adjacent,
        # and from a copy otherwise, as the other axes are.
        array = numpy.ascontiguousarray(array)
    source = sourceFromArray(array, channel_axis)
    count = source.channelCount()
    colours = _per_channel(colors, count, 'colors')
    limits = _per_channel(contrast_limits, count, 'contrast_limits')
    gammas = _per_channel(gamma, count, 'gamma')
    shown = _per_channel(visible, count, 'visible')
    view.setSource(source)
    view.setCompositeChannels(True)
    for channel in range(count):
        if colours[channel] is not None:
            view.setChannelColor(channel, _colour(colours[channel]))
        if limits[channel] is not None:
            low, high = limits[channel]
            view.setLevels(channel, float(low), float(high))
        if gammas[channel] is not None:
            view.setChannelGamma(channel, float(gammas[channel]))
        if shown[channel] is not None:
            view.setChannelVisible(channel, bool(shown[channel]))
    return source


from ._arraysource import KLNImageArraySource  # noqa: E402  (needs the names above)
