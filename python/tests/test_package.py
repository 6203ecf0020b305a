# SPDX-License-Identifier: BSD-3-Clause
"""Which compiled module `import klnimage` loads: the one of the PyQt in
use, else the one QT_API names, else the first one installed; and what it
says when the PyQt in use has none. The build holds this PyQt's module
alone, so the other PyQt's stands for one that is not installed."""

import os
import subprocess
import sys

import pytest

from conftest import QT_MAJOR

OTHER = 11 - QT_MAJOR


def run(code, **environment):
    """Runs code in a fresh Python with the test's environment and more."""
    env = dict(os.environ, **environment)
    return subprocess.run([sys.executable, '-c', code], capture_output=True, text=True,
                          env=env, timeout=120)


@pytest.mark.parametrize('first, qt_api', [
    ('PyQt{}.QtWidgets'.format(QT_MAJOR), ''),
    # Nothing imported: QT_API names the other PyQt, whose module is not
    # there, so the one that is loads.
    (None, 'pyqt{}'.format(OTHER)),
    (None, 'pyqt{}'.format(QT_MAJOR)),
    (None, ''),
])
def test_the_module_of_the_pyqt_in_use_loads(first, qt_api):
    code = ('import {}\n'.format(first) if first else '') + '''
import sys, klnimage
print(klnimage.KLNImage.__module__, klnimage.__version__, 'PyQt{0}' in sys.modules)
'''.format(OTHER)
    result = run(code, QT_API=qt_api)
    assert result.returncode == 0, result.stderr
    module, version, other_loaded = result.stdout.split()
    assert module == 'klnimage._qt{}'.format(QT_MAJOR)
    assert version == klnimage_version()
    assert other_loaded == 'False'


def test_the_other_pyqt_in_use_without_its_module_is_named():
    pytest.importorskip('PyQt{}'.format(OTHER))
    result = run('import PyQt{}.QtCore\nimport klnimage'.format(OTHER))
    assert result.returncode != 0
    assert 'no klnimage._qt{} is installed'.format(OTHER) in result.stderr


def klnimage_version():
    import klnimage
    return klnimage.__version__
