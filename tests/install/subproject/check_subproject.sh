#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds KLNImage as a part of a parent project that finds Qt QT_MAJOR
# itself and sets none of KLNImage's variables: KLNImage follows the
# parent's Qt, gives it KLNImageQtN::Widgets, leaves its docs target alone
# (with KLNImage's documentation turned on, where Doxygen is there), is
# optimised without a build type, installs nothing of its own, and stops
# with a message of its own when QT_MAJOR_VERSION asks for the other Qt.
#
#   check_subproject.sh SOURCE_DIR WORK_DIR QT_MAJOR
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 SOURCE_DIR WORK_DIR QT_MAJOR" >&2; exit 2; }
klnimage_source=$1 work=$2 qt_major=$3
parent_source=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# As many jobs as ./build.sh runs (KLNIMAGE_JOBS), one per core without it.
jobs=${KLNIMAGE_JOBS:-$(nproc 2>/dev/null || echo 2)}
other=$((qt_major == 5 ? 6 : 5))
export QT_QPA_PLATFORM=offscreen

rm -rf "$work"
mkdir -p "$work"
step() { printf '\n== %s\n' "$*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

docs=()
command -v doxygen >/dev/null && docs=(-DKLNIMAGE_DOCS=ON)

step "a Qt $qt_major parent without QT_MAJOR_VERSION or a build type"
cmake -S "$parent_source" -B "$work/build" -DKLNIMAGE_SOURCE_DIR="$klnimage_source" \
    -DPARENT_QT_MAJOR="$qt_major" "${docs[@]}" | tee "$work/configure.log"
grep -q "^QT_MAJOR_VERSION:STRING=$qt_major\$" "$work/build/CMakeCache.txt" \
    || fail "KLNImage did not take the parent's Qt $qt_major"
grep -q '^CMAKE_BUILD_TYPE:STRING=$' "$work/build/CMakeCache.txt" \
    || fail "KLNImage gave the parent a build type: $(grep '^CMAKE_BUILD_TYPE' "$work/build/CMakeCache.txt")"
grep -q -- '-O2' "$work/build/klnimage/widgets/CMakeFiles/klnimage_internal.dir/flags.make" \
    || fail "the library is compiled without optimisation"
cmake --build "$work/build" --parallel "$jobs"
"$work/build/klnimage-parent" | grep "on Qt $qt_major\$" || fail "the parent's program did not run on Qt $qt_major"
libraries=$(ldd "$work/build/klnimage-parent")
grep -q "libQt${other}" <<<"$libraries" && fail "the parent's program loads Qt $other"
docs_log=$(cmake --build "$work/build" --target docs)
grep -q "documentation of the parent" <<<"$docs_log" || fail "the parent's docs target is not its own"

step "cmake --install installs the parent's program and nothing of KLNImage"
cmake --install "$work/build" --prefix "$work/prefix"
[ -x "$work/prefix/bin/klnimage-parent" ] || fail "the parent's program is not installed"
installed=$(cd "$work/prefix" && find . -type f ! -path ./bin/klnimage-parent)
[ -z "$installed" ] || fail "KLNImage installed into the parent's prefix: $installed"

step "QT_MAJOR_VERSION=$other in the Qt $qt_major parent stops with KLNImage's message"
if cmake -S "$parent_source" -B "$work/mismatch" -DKLNIMAGE_SOURCE_DIR="$klnimage_source" \
    -DPARENT_QT_MAJOR="$qt_major" -DQT_MAJOR_VERSION="$other" >"$work/mismatch.log" 2>&1; then
    fail "KLNImage configured for Qt $other in a Qt $qt_major parent"
fi
grep -q "KLNImage: the parent project uses Qt $qt_major" "$work/mismatch.log" \
    || { cat "$work/mismatch.log" >&2; fail "no KLNImage message of the two Qt majors"; }
echo "sub-project: KLNImage follows the Qt $qt_major parent"
