#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Builds the module as the Python page's pip command does (PEP 517, without build
isolation), then imports the built wheel and shows a NumPy array with it.

    check_pip_wheel.py QT_MAJOR KLNIMAGE_DIR WORK_DIR
"""

import glob
import os
import shutil
import subprocess
import sys
import zipfile

qt_major, library, work = sys.argv[1:4]
source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
subprocess.run([sys.executable, '-m', 'pip', 'wheel', '--no-build-isolation', '--no-deps',
                '--no-cache-dir', '--wheel-dir', work,
                '--config-settings=--qt-major=' + qt_major,
                '--config-settings=--klnimage-dir=' + library, source], check=True)
wheel, = glob.glob(os.path.join(work, 'klnimage-*.whl'))
site = os.path.join(work, 'site')
zipfile.ZipFile(wheel).extractall(site)
# The package: its __init__.py and the compiled module of this PyQt.
modules = glob.glob(os.path.join(site, 'klnimage', '_qt{}.*.so'.format(qt_major)))
assert os.path.isfile(os.path.join(site, 'klnimage', '__init__.py')) and len(modules) == 1, \
    sorted(zipfile.ZipFile(wheel).namelist())
check = '''
import numpy, klnimage
from PyQt{0} import QtWidgets
app = QtWidgets.QApplication([])
view = klnimage.KLNImage()
view.setArray(numpy.full((3, 4), 7, numpy.uint8))
assert view.image.size().width() == 4 and view.image.pixelColor(1, 1).red() == 7
print("wheel", {1!r}, "imports and shows an array")
'''.format(qt_major, os.path.basename(wheel))
subprocess.run([sys.executable, '-c', check], check=True,
               env=dict(os.environ, PYTHONPATH=site, QT_QPA_PLATFORM='offscreen'))
