#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the C++ examples of examples/ against an installed KLNImage as their
# comments tell a user to (CMake with CMAKE_PREFIX_PATH, qmake through
# pkg-config), runs each offscreen with --grab and checks that it wrote a
# PNG of its window. Given WRITE_PYRAMID, a program that writes a small
# pyramidal TIFF, it also builds examples/vips against the installed
# KLNImage::Vips and shows that pyramid.
#
#   check_examples.sh SOURCE_DIR PREFIX WORK_DIR QMAKE QT_MAJOR [WRITE_PYRAMID]
set -euo pipefail

[ $# -eq 5 ] || [ $# -eq 6 ] \
    || { echo "usage: $0 SOURCE_DIR PREFIX WORK_DIR QMAKE QT_MAJOR [WRITE_PYRAMID]" >&2; exit 2; }
examples=$1/examples prefix=$2 work=$3 qmake=$4 qt_major=$5 write_pyramid=${6:-}
jobs=${KLNIMAGE_JOBS:-$(nproc 2>/dev/null || echo 2)}
module=klnimage
[ "$qt_major" = 5 ] || module=klnimage-qt$qt_major

# Nothing may find the library except the prefix itself.
unset LD_LIBRARY_PATH
export QT_QPA_PLATFORM=offscreen

rm -rf "$work"
mkdir -p "$work"

# check_grab PROGRAM WIDTH HEIGHT: runs PROGRAM --grab and checks the PNG.
check_grab() {
    local program=$1 width=$2 height=$3 png=$work/$(basename "$1").png size
    "$program" --grab "$png"
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
        || { echo "FAIL: $program wrote no PNG" >&2; exit 1; }
    # The IHDR chunk's width and height, big-endian, from byte 16.
    size=$(od -An -tu1 -j16 -N8 "$png" | awk '{ printf "%dx%d", (($1*256+$2)*256+$3)*256+$4, (($5*256+$6)*256+$7)*256+$8 }')
    [ "$size" = "${width}x$height" ] \
        || { echo "FAIL: $program grabbed $size, not its window of ${width}x$height" >&2; exit 1; }
    echo "$(basename "$program"): grabbed its window, $size"
}

for example in cmake designer toolkit; do
    printf '\n== CMake: examples/%s against Qt %s\n' "$example" "$qt_major"
    cmake -S "$examples/$example" -B "$work/$example" -DCMAKE_BUILD_TYPE=Release \
        -DQT_MAJOR_VERSION="$qt_major" -DCMAKE_PREFIX_PATH="$prefix"
    cmake --build "$work/$example" --parallel "$jobs"
done
check_grab "$work/cmake/klnimage-example-cmake" 400 300
check_grab "$work/designer/klnimage-example-designer" 400 320
check_grab "$work/toolkit/klnimage-example-toolkit" 480 420

if [ -n "$write_pyramid" ]; then
    printf '\n== CMake: examples/vips against Qt %s, over a pyramidal TIFF\n' "$qt_major"
    cmake -S "$examples/vips" -B "$work/vips" -DCMAKE_BUILD_TYPE=Release \
        -DQT_MAJOR_VERSION="$qt_major" -DCMAKE_PREFIX_PATH="$prefix"
    cmake --build "$work/vips" --parallel "$jobs"
    "$write_pyramid" "$work/pyramid.tif"
    program=$work/vips/klnimage-example-vips
    png=$work/klnimage-example-vips.png
    "$program" "$work/pyramid.tif" --grab "$png"
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
        || { echo "FAIL: $program wrote no PNG" >&2; exit 1; }
    echo "klnimage-example-vips: showed the pyramid"
    if "$program" "$work/no-such.tif" 2>"$work/vips-missing.log"; then
        echo "FAIL: $program showed a file that is not there" >&2
        exit 1
    fi
    grep -q "no-such.tif" "$work/vips-missing.log" \
        || { echo "FAIL: $program did not name the file it cannot read" >&2; exit 1; }
fi

printf '\n== qmake (%s): examples/qmake, PKGCONFIG += %s\n' "$qmake" "$module"
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name "$module.pc" -print -quit)")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir "$module")
mkdir -p "$work/qmake"
(cd "$work/qmake" && "$qmake" "$examples/qmake/qmake-example.pro" "QMAKE_RPATHDIR += $libdir" \
    && make -j"$jobs")
check_grab "$work/qmake/klnimage-example-qmake" 440 320
echo "examples: the CMake, Designer, toolkit${write_pyramid:+, libvips} and qmake applications build against Qt $qt_major and show a frame"
