# SPDX-License-Identifier: BSD-3-Clause
"""KLNImage, the pixel-exact image view widget, for PyQt5 and PyQt6.

KLNImage shows a picture at an integer zoom ratio zoomIn : zoomOut from the
image point (originX, originY), with an optional overlay picture and pixel
grid, maps pointer positions to image coordinates and re-emits nearly every
widget event as a signal. imageFromArray() and KLNImage.setArray() show a
NumPy array without copying its pixels; sourceFromArray() and the pixel
sources (KLNImageSource, KLNImageBufferSource) show scientific data with
levels and colour maps; stackFromArray() shows an array of named axes (z, t,
channels) one slice at a time. KLNImageTiledSource is the base of sources read a
tile at a time on worker threads, subclassable in Python;
KLNImageArraySource shows zarr, h5py and dask arrays (and lists of them, the
levels of a multiscale picture) that way. __version__ is the version of the KLNImage library
the module is built with.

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
del _module

from ._arraysource import KLNImageArraySource  # noqa: E402  (needs the names above)
