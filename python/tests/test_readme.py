# SPDX-License-Identifier: BSD-3-Clause
"""The Python examples of the README and the Python page run as written."""

import os
import re
import subprocess
import sys

import pytest

from conftest import QT_MAJOR, SOURCE_DIR

# Runs the example with the event loop replaced by one pointer move over the
# middle of the bright spot, image pixel (31, 21).
RUNNER = '''
import runpy, sys
from PyQt{major} import QtCore, QtTest, QtWidgets

def move_once(app):
    view = next(w for w in app.topLevelWidgets() if type(w).__name__ == "KLNImage")
    assert QtTest.QTest.qWaitForWindowExposed(view)
    QtTest.QTest.mouseMove(view, view.mapFromImage(QtCore.QPointF(31.5, 21.5)).toPoint())
    app.processEvents()
    return 0

QtWidgets.QApplication.exec = move_once
QtWidgets.QApplication.exec_ = move_once
runpy.run_path(sys.argv[1], run_name="__main__")
'''


@pytest.mark.parametrize('page, index, expected', [
    ('README.md', 0, 'pixel (31, 21) = 65535'),
    ('docs/python.md', 0, 'pixel (31, 21) = 65535 at 31.50, 21.50'),
    ('docs/python.md', 1, 'sample (31, 21) = 5'),
    ('README.md', 1, ''),
], ids=['readme', 'array', 'source with levels', 'readme tools'])
def test_documented_python_examples(tmp_path, page, index, expected):
    with open(os.path.join(SOURCE_DIR, page)) as markdown:
        text = markdown.read()
    example = re.findall(r'```python\n(.*?)```', text, re.S)[index]
    if QT_MAJOR == 5:
        example = example.replace('PyQt6', 'PyQt5')
    script = tmp_path / 'example.py'
    script.write_text(example)
    result = subprocess.run([sys.executable, '-c', RUNNER.format(major=QT_MAJOR), str(script)],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert expected in result.stdout
