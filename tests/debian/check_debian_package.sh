#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the Debian packages of both Qts from a copy of the source tree, as
# `dpkg-buildpackage -us -uc -b` does for a packager, and holds them to
# lintian: no error and no warning. The copy keeps the package build out of
# the tree's own build folders.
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
