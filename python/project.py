# SPDX-License-Identifier: BSD-3-Clause
"""How the klnimage package is configured: which PyQt its compiled module
is built for and which KLNImage library that links.

The package is klnimage/__init__.py (python/klnimage/), which loads the
compiled module of the PyQt in use, and the compiled modules themselves:
klnimage._qt5 for PyQt5, klnimage._qt6 for PyQt6 (sip/klnimage/_qt5.sip and
_qt6.sip, one body in klnimagemod.sip). A build makes one of them; builds
for both PyQts install side by side into one klnimage folder.

The PyQt: --qt-major=5 or 6; without it, the one PyQt this Python has, and
PyQt5 when it has both. The qmake of the same Qt is taken from PATH (qmake
for Qt 5, qmake6 for Qt 6) unless --qmake names one.

The library, first found of:
  --klnimage-dir=DIR   an installation prefix (DIR/include/klnimage[-qt6],
                       DIR/lib[/<multiarch>]) or a build tree of the library
                       (DIR/lib/libklnimage[-qt6].so with the sources beside);
  pkg-config           the installed module klnimage (klnimage-qt6 for Qt 6);
  the source tree      ../build (../build-qt6 for Qt 6) next to this folder.
The module links the library by its soname. It finds it again at run time
through a run path to the library's folder, unless that is one the dynamic
linker searches anyway (/usr/lib and the like) or --no-klnimage-rpath is
given: a package of the module, or a wheel whose library is found otherwise
(LD_LIBRARY_PATH, a tool that bundles it), carries no fixed run path.
"""

import glob
import importlib.util
import os
import shlex
import shutil
import subprocess
import sys
import sysconfig

from pyqtbuild import PyQtBindings, PyQtProject
from sipbuild import Installable, Option, PyProjectOptionException, UserException

PYTHON_ROOT = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(PYTHON_ROOT)

# Folders the dynamic linker searches without being told: a run path there
# would only fix what needs no fixing.
SYSTEM_LIBRARY_DIRS = {os.path.join(root, sub)
                       for root in ('/lib', '/usr/lib', '/lib64', '/usr/lib64')
                       for sub in ('', sysconfig.get_config_var('MULTIARCH') or '')}


def _library_name(qt_major):
    return 'klnimage' if qt_major == 5 else 'klnimage-qt{}'.format(qt_major)


class KLNImageProject(PyQtProject):
    """The klnimage module for the PyQt of one Qt major."""

    def __init__(self):
        super().__init__()
        self.bindings_factories.append(KLNImageBindings)

    def get_options(self):
        options = super().get_options()
        options.append(Option('qt_major', option_type=int,
                help="build for PyQt5 (5) or PyQt6 (6); default: the PyQt "
                        "this Python has, PyQt5 when it has both",
                metavar="N"))
        options.append(Option('klnimage_dir',
                help="the KLNImage installation prefix or build tree to "
                        "link; default: pkg-config, then ../build or "
                        "../build-qt6",
                metavar="DIR"))
        options.append(Option('klnimage_rpath', option_type=bool,
                inverted=True,
                help="do not give the module a run path to the KLNImage "
                        "library's folder"))
        return options

    def apply_user_defaults(self, tool):
        if self.qt_major is None:
            found = [major for major in (5, 6)
                     if importlib.util.find_spec('PyQt{}'.format(major))]
            if not found:
                raise UserException(
                        "Neither PyQt5 nor PyQt6 is installed for {}".format(
                                sys.executable))
            self.qt_major = found[0]
        if self.qt_major not in (5, 6):
            raise PyProjectOptionException('qt-major', "must be 5 or 6")

        pyqt = 'PyQt{}'.format(self.qt_major)
        pyqt_module = importlib.util.find_spec(pyqt)
        if pyqt_module is None:
            raise PyProjectOptionException('qt-major',
                    "{} is not installed for {}".format(pyqt, sys.executable))
        # PyQt's own .sip files, which the module's %Import lines name.
        pyqt_bindings = os.path.join(
                os.path.dirname(pyqt_module.origin), 'bindings')
        if not os.path.isdir(pyqt_bindings):
            raise UserException(
                    "{} has no .sip files in {}; install its development "
                    "files (Debian: {}-dev)".format(
                            pyqt, pyqt_bindings, pyqt.lower()))
        self.sip_include_dirs.append(pyqt_bindings)

        if self.builder.qmake is None:
            self.builder.qmake = shutil.which(
                    'qmake' if self.qt_major == 5 else 'qmake6')

        super().apply_user_defaults(tool)

    def update(self, tool):
        qt_major = self.builder.qt_version >> 16
        if qt_major != self.qt_major:
            raise PyProjectOptionException('qmake',
                    "{} is the qmake of Qt {}, the module is built for "
                    "PyQt{}".format(self.builder.qmake, qt_major,
                            self.qt_major))
        super().update(tool)
        # The package's own Python files, beside the compiled module.
        package = Installable('package', target_subdir='klnimage')
        package.files.extend(sorted(glob.glob(os.path.join(PYTHON_ROOT, 'klnimage', '*.py'))))
        self.installables.append(package)

    def get_requires_dists(self):
        return super().get_requires_dists() + [
                'PyQt{} (>={})'.format(self.qt_major,
                        '5.15' if self.qt_major == 5 else '6.4')]


class KLNImageBindings(PyQtBindings):
    """The klnimage module, linked against the KLNImage library."""

    def __init__(self, project):
        super().__init__(project, 'klnimage')

    def apply_user_defaults(self, tool):
        project = self.project
        # The module of this PyQt: klnimage._qt5 or klnimage._qt6.
        self.sip_file = os.path.join(
                'klnimage', '_qt{}.sip'.format(project.qt_major))
        super().apply_user_defaults(tool)
        if project.qt_major == 5:
            # The Qt 6 declarations (enterEvent taking a QEnterEvent).
            self.disabled_features.append('KLNImage_Qt6')

        if tool in ('build', 'install', 'wheel'):
            include_dirs, library_dir, library = self._find_library()
            project.progress(
                    "Linking {} in {}".format(library, library_dir))
            self.include_dirs.extend(include_dirs)
            self.library_dirs.append(library_dir)
            self.libraries.append(library)
            if (project.klnimage_rpath
                    and os.path.normpath(library_dir) not in SYSTEM_LIBRARY_DIRS):
                self.extra_link_args.append('-Wl,-rpath,' + library_dir)

    def _find_library(self):
        """The include folders, library folder and library name to build
        with, from the first place the module's docstring lists."""
        project = self.project
        name = _library_name(project.qt_major)

        if project.klnimage_dir:
            found = (self._from_build_tree(project.klnimage_dir, name)
                     or self._from_prefix(project.klnimage_dir, name))
            if found is None:
                raise PyProjectOptionException('klnimage-dir',
                        "{} holds neither an installed nor a built lib{}.so".format(
                                project.klnimage_dir, name))
            return found

        found = self._from_pkg_config(name)
        if found is None:
            plain = os.path.join(SOURCE_ROOT, 'build')
            tree = plain if project.qt_major == 5 else '{}-qt{}'.format(
                    plain, project.qt_major)
            found = self._from_build_tree(tree, name)
        if found is None:
            raise UserException(
                    "The KLNImage library for Qt {0} was found neither by "
                    "pkg-config ({1}) nor in this source tree; install it "
                    "(./build.sh install{2}) or name it with "
                    "--klnimage-dir".format(project.qt_major, name,
                            '' if project.qt_major == 5 else ' --qt6'))
        return found

    @staticmethod
    def _from_build_tree(tree, name):
        tree = os.path.abspath(tree)
        library_dir = os.path.join(tree, 'lib')
        if not os.path.isfile(os.path.join(library_dir, 'lib{}.so'.format(name))):
            return None
        # The build's include directory holds exactly the public headers (as
        # forwarding headers) and the version header it writes: what an
        # installed consumer sees, and nothing private.
        return ([os.path.join(tree, 'include')], library_dir, name)

    @staticmethod
    def _from_prefix(prefix, name):
        prefix = os.path.abspath(prefix)
        include_dir = os.path.join(prefix, 'include', name)
        multiarch = sysconfig.get_config_var('MULTIARCH') or ''
        for library_dir in (os.path.join(prefix, 'lib', multiarch),
                            os.path.join(prefix, 'lib')):
            if (os.path.isdir(include_dir)
                    and glob.glob(os.path.join(library_dir, 'lib{}.so'.format(name)))):
                return ([include_dir], library_dir, name)
        return None

    @staticmethod
    def _from_pkg_config(name):
        if shutil.which('pkg-config') is None:
            return None
        try:
            cflags = subprocess.run(['pkg-config', '--cflags-only-I', name],
                    check=True, capture_output=True, text=True).stdout
            libdir = subprocess.run(['pkg-config', '--variable=libdir', name],
                    check=True, capture_output=True, text=True).stdout.strip()
        except subprocess.CalledProcessError:
            return None
        include_dirs = [flag[2:] for flag in shlex.split(cflags)
                        if flag.startswith('-I')]
        return (include_dirs, libdir, name)
