#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the Debian packages of both Qts from a copy of the source tree, as
# `dpkg-buildpackage -us -uc -b` does for a packager, and holds them to
# lintian: no error and no warning. The copy keeps the package build out of
# the tree's own build folders. Then unpacks the packages into a scratch
# root, as a system would have them installed (this system is left alone),
# and uses them from there: the Qt help files uncompressed with a namespace
# per Qt and no build intermediates, the Python module without a run path
# imported under PyQt5 and under PyQt6, the viewers by their own names and
# for every format they read.
#
#   check_debian_package.sh SOURCE_DIR WORK_DIR
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR WORK_DIR" >&2; exit 2; }
source_dir=$(cd "$1" && pwd)
work=$2
# As many jobs as ./build.sh runs (KLNIMAGE_JOBS), one per core without it.
jobs=${KLNIMAGE_JOBS:-$(nproc 2>/dev/null || echo 2)}

rm -rf "$work"
mkdir -p "$work/klnimage"
# The tree as a fresh clone has it: no build folders, no git data.
tar -C "$source_dir" --exclude=./.git --exclude='./build*' --exclude='./obj-*' -cf - . \
    | tar -C "$work/klnimage" -xf -

cd "$work/klnimage"
dpkg-checkbuilddeps
DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b
cd "$work"
changes=$(ls ./*.changes)
ls -l ./*.deb
lintian --fail-on error,warning --info "$changes"
echo "Debian packages: $(ls ./*.deb | grep -vc dbgsym) built (and their debug symbols), lintian reports no error or warning"

fail() { echo "FAIL: $*" >&2; exit 1; }
root=$work/root
mkdir -p "$root"
for deb in ./*.deb; do
    case $deb in *-dbgsym_*) ;; *) dpkg-deb -x "$deb" "$root" ;; esac
done
libdir=$root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
site=$root/usr/lib/python3/dist-packages
# The unpacked libraries stand in for the installed ones; the programs and
# the module find them by their sonames.
run() { env LD_LIBRARY_PATH="$libdir" QT_QPA_PLATFORM=offscreen "$@"; }

namespaces=()
for name in klnimage klnimage-qt6; do
    qch=$root/usr/share/doc/qch/$name.qch
    [ -f "$qch" ] || fail "no $qch (compressed: $(ls "$qch"* 2>/dev/null))"
    namespaces+=("$(/usr/bin/python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("select Name from NamespaceTable").fetchone()[0])' "$qch")")
    [ -n "$(grep -rl "/usr/share/doc/$name/html/index.html" "$root/usr/share/doc-base")" ] \
        || fail "no doc-base registration of /usr/share/doc/$name/html"
done
[ "${namespaces[0]}" != "${namespaces[1]}" ] || fail "both .qch files use the namespace ${namespaces[0]}"
intermediates=$(find "$root" -name 'index.qhp*')
[ -z "$intermediates" ] || fail "build intermediates installed: $intermediates"
echo "Qt help files: ${namespaces[*]}, uncompressed, registered with doc-base"

for module in "$site"/klnimage/_qt5.*.so "$site"/klnimage/_qt6.*.so; do
    [ -f "$module" ] || fail "no module $module"
    if readelf -d "$module" | grep -E 'RPATH|RUNPATH'; then
        fail "$module has a run path"
    fi
done
for major in 5 6; do
    # The PyQt imported first decides which module loads.
    run PYTHONPATH="$site" /usr/bin/python3 -c "
import numpy
from PyQt$major import QtWidgets
import klnimage
assert klnimage.KLNImage.__module__ == 'klnimage._qt$major', klnimage.KLNImage.__module__
app = QtWidgets.QApplication([])
view = klnimage.KLNImage()
view.setArray(numpy.full((3, 4), 7, numpy.uint8))
assert view.image.pixelColor(1, 1).red() == 7
print('import klnimage under PyQt$major: klnimage._qt$major shows an array')
"
done
# Without a PyQt imported, QT_API chooses.
run PYTHONPATH="$site" QT_API=pyqt6 /usr/bin/python3 -c "
import klnimage, sys
assert 'PyQt6' in sys.modules and 'PyQt5' not in sys.modules
print('QT_API=pyqt6: klnimage loads', klnimage.KLNImage.__module__)
"

for viewer in klnimage-view klnimage-view-qt6; do
    version=$(run "$root/usr/bin/$viewer" --version)
    [[ $version == "$viewer "* ]] || fail "$viewer --version says: $version"
    zcat "$root/usr/share/man/man1/$viewer.1.gz" | grep -q "^\.TH \"\?${viewer^^}\"\? " \
        || fail "the manual page of $viewer is not titled ${viewer^^}"
done
for desktop in "$root"/usr/share/applications/*.desktop; do
    for type in image/fits image/jp2 image/heif image/avif image/jxl image/x-exr; do
        grep -q "^MimeType=\(.*;\)\?$type;" "$desktop" || fail "$desktop does not offer $type"
    done
done
echo "Installed packages: the viewers carry their names and open every format they read"
