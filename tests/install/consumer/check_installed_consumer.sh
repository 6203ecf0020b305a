#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the consumer against an installed KLNImage in three ways, as users
# do, runs each build offscreen and checks that it ran the installed widget
# library of its own Qt; the CMake build also loads the installed Designer
# plug-in. Then checks that the installed plug-in and viewer resolve that
# library and their own Qt through their run paths.
#
#   check_installed_consumer.sh PREFIX PLUGIN_DIR WORK_DIR UIC QMAKE [QT_MAJOR [SOURCE_DIR]]
#
# PLUGIN_DIR is the installed Designer plug-in folder, WORK_DIR a scratch
# folder that is emptied first, QT_MAJOR 5 (the default) or 6: the Qt of the
# KLNImage build to use, whose names carry "-qt6" under Qt 6. CMake finds
# the package under each of its names, with and without its component, and
# with the Vips component where it is installed (its own pkg-config module
# too).
# Given the KLNImage source tree as well, it also builds that tree as a
# static library and uses it installed, and builds the consumer with the
# tree pulled in by FetchContent.
set -euo pipefail

[ $# -ge 5 ] && [ $# -le 7 ] \
    || { echo "usage: $0 PREFIX PLUGIN_DIR WORK_DIR UIC QMAKE [QT_MAJOR [SOURCE_DIR]]" >&2; exit 2; }
prefix=$1 plugin_dir=$2 work=$3 uic=$4 qmake=$5 qt_major=${6:-5} klnimage_source=${7:-}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# As many jobs as ./build.sh runs (KLNIMAGE_JOBS), one per core without it.
jobs=${KLNIMAGE_JOBS:-$(nproc 2>/dev/null || echo 2)}

if [ "$qt_major" = 5 ]; then
    suffix=
    packages=(KLNImage KLNImageQt5)
else
    suffix=-qt$qt_major
    packages=(KLNImageQt$qt_major)
fi
module=klnimage$suffix
vips_module=klnimagevips$suffix
# The soname link the installation has: libklnimage.so.N.
library=$(find "$prefix" -name "lib$module.so.[0-9]*" ! -name "lib$module.so.*.*" -printf '%f\n' -quit)
[ -n "$library" ] || { echo "FAIL: no lib$module.so.N below $prefix" >&2; exit 1; }

# Nothing may find the library except the prefix itself.
unset LD_LIBRARY_PATH
export QT_QPA_PLATFORM=offscreen

rm -rf "$work"
mkdir -p "$work"

step() { printf '\n== %s\n' "$*"; }

run_consumer() {
    step "run $*"
    "$@"
}

# Fails unless ldd resolves this build's widget library of the given binary
# below the prefix, and its Qt Widgets library is the one of the same major.
check_resolves_in_prefix() {
    local binary=$1 resolved libraries
    # ldd's output is read once: `ldd | grep -q` under pipefail fails at
    # random when grep stops reading before ldd has written everything.
    libraries=$(ldd "$binary")
    resolved=$(awk -v lib="$library" '$1 == lib { print $3 }' <<<"$libraries")
    resolved=$(readlink -f "$resolved" 2>/dev/null || true)
    echo "$binary: $library => ${resolved:-not found}"
    case "$resolved" in
        "$(readlink -f "$prefix")"/*) ;;
        *) echo "FAIL: $binary does not find $library below $prefix" >&2; exit 1 ;;
    esac
    if ! grep -q "libQt${qt_major}Widgets\.so" <<<"$libraries"; then
        echo "FAIL: $binary does not use Qt $qt_major's widgets library" >&2
        exit 1
    fi
    if grep -E 'libklnimage|libQt[0-9]Core' <<<"$libraries" \
        | grep -vE "$library|lib$vips_module\.so\.|libQt${qt_major}Core" >&2; then
        echo "FAIL: $binary also pulls in the libraries above" >&2
        exit 1
    fi
}

plugin=$plugin_dir/libknimageplugin.so

# cmake_consumer NAME [CMAKE-ARGS...]: configures and builds the consumer
# in WORK_DIR/NAME.
cmake_consumer() {
    local name=$1
    shift
    cmake -S "$source_dir" -B "$work/$name" -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build "$work/$name" --parallel "$jobs"
}

# Every package name, found plainly and with its component; the first one
# also loads the installed plug-in.
plugin_argument=$plugin
for package in "${packages[@]}"; do
    for components in "" Widgets; do
        step "CMake: find_package($package${components:+ COMPONENTS $components}) with CMAKE_PREFIX_PATH=$prefix"
        name=cmake-$package${components:+-$components}
        cmake_consumer "$name" -DCMAKE_PREFIX_PATH="$prefix" -DKLNIMAGE_PACKAGE="$package" \
            -DKLNIMAGE_COMPONENTS="$components"
        # shellcheck disable=SC2086
        run_consumer "$work/$name/klnimage-consumer" "$prefix" $plugin_argument
        plugin_argument=
    done
done

# The libvips component, where the build had libvips.
vips_installed=
if [ -n "$(find "$prefix" -name "${packages[0]}VipsTargets.cmake" -print -quit)" ]; then
    vips_installed=1
    for package in "${packages[@]}"; do
        step "CMake: find_package($package COMPONENTS Widgets Vips)"
        name=cmake-$package-Vips
        cmake_consumer "$name" -DCMAKE_PREFIX_PATH="$prefix" -DKLNIMAGE_PACKAGE="$package" \
            "-DKLNIMAGE_COMPONENTS=Widgets;Vips"
        run_consumer "$work/$name/klnimage-consumer" "$prefix"
    done
fi

step "CMake: find_package(${packages[0]} COMPONENTS Viewer) fails, naming the component"
if cmake -S "$source_dir" -B "$work/cmake-unknown-component" -DCMAKE_PREFIX_PATH="$prefix" \
    -DKLNIMAGE_PACKAGE="${packages[0]}" \
    -DKLNIMAGE_COMPONENTS=Viewer >"$work/unknown-component.log" 2>&1; then
    echo "FAIL: an unknown component was found" >&2
    exit 1
fi
grep -q "has no component Viewer" "$work/unknown-component.log" \
    || { cat "$work/unknown-component.log" >&2; echo "FAIL: no word of the unknown component" >&2; exit 1; }

PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name "$module.pc" -print -quit)")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir "$module")

step "pkg-config: $(pkg-config --cflags --libs "$module")"
mkdir -p "$work/pkgconfig"
"$uic" "$source_dir/consumerform.ui" -o "$work/pkgconfig/ui_consumerform.h"
# Qt 5's headers refuse GCC's default -fPIE and want -fPIC; Qt 6's take
# either, so its build keeps the compiler's default, as docs/integrating.md says.
pic=()
[ "$qt_major" = 5 ] && pic=(-fPIC)
# shellcheck disable=SC2046
g++ -std=c++17 "${pic[@]}" -Wall -Wextra -I"$work/pkgconfig" $(pkg-config --cflags "$module") \
    "$source_dir/main.cpp" -o "$work/pkgconfig/klnimage-consumer" \
    $(pkg-config --libs "$module") -Wl,-rpath,"$libdir"
run_consumer "$work/pkgconfig/klnimage-consumer" "$prefix"
if [ -n "$vips_installed" ]; then
    step "pkg-config: $(pkg-config --cflags --libs "$vips_module")"
    # shellcheck disable=SC2046
    g++ -std=c++17 "${pic[@]}" -Wall -Wextra -DKLNIMAGE_CONSUMER_VIPS -I"$work/pkgconfig" \
        $(pkg-config --cflags "$vips_module") "$source_dir/main.cpp" \
        -o "$work/pkgconfig/klnimage-consumer-vips" $(pkg-config --libs "$vips_module") \
        -Wl,-rpath,"$libdir"
    run_consumer "$work/pkgconfig/klnimage-consumer-vips" "$prefix"
fi

step "qmake ($qmake): PKGCONFIG += $module"
mkdir -p "$work/qmake"
(cd "$work/qmake" && "$qmake" "$source_dir/consumer.pro" "QMAKE_RPATHDIR += $libdir" \
    && make -j"$jobs")
run_consumer "$work/qmake/klnimage-consumer" "$prefix"

step "run paths of the installed plug-in and viewer"
check_resolves_in_prefix "$plugin"
viewer=$prefix/bin/klnimage-view$suffix
if [ -x "$viewer" ]; then
    check_resolves_in_prefix "$viewer"
fi

if [ -n "$klnimage_source" ]; then
    step "static library: the tree built with BUILD_SHARED_LIBS=OFF, installed, used by CMake"
    cmake -S "$klnimage_source" -B "$work/static-build" -DCMAKE_BUILD_TYPE=Release \
        -DQT_MAJOR_VERSION="$qt_major" -DBUILD_SHARED_LIBS=OFF -DKLNIMAGE_BUILD_TESTS=OFF \
        -DKLNIMAGE_BUILD_APPS=OFF -DKLNIMAGE_BUILD_BENCH=OFF
    cmake --build "$work/static-build" --parallel "$jobs"
    cmake --install "$work/static-build" --prefix "$work/static-prefix"
    if [ -n "$(find "$work/static-prefix" -name "lib$module.so*")" ]; then
        echo "FAIL: the static build installed a shared library" >&2
        exit 1
    fi
    [ -n "$(find "$work/static-prefix" -name "lib$module.a")" ] \
        || { echo "FAIL: the static build installed no lib$module.a" >&2; exit 1; }
    cmake_consumer cmake-static -DCMAKE_PREFIX_PATH="$work/static-prefix" \
        -DKLNIMAGE_PACKAGE="${packages[-1]}" -DKLNIMAGE_COMPONENTS=Widgets
    run_consumer "$work/cmake-static/klnimage-consumer" "$work/static-prefix"
    if [ -n "$(find "$work/static-prefix" -name "${packages[-1]}VipsTargets.cmake" -print -quit)" ]; then
        step "static library: find_package(${packages[-1]} COMPONENTS Widgets Vips)"
        cmake_consumer cmake-static-vips -DCMAKE_PREFIX_PATH="$work/static-prefix" \
            -DKLNIMAGE_PACKAGE="${packages[-1]}" "-DKLNIMAGE_COMPONENTS=Widgets;Vips"
        run_consumer "$work/cmake-static-vips/klnimage-consumer" "$work/static-prefix"
    fi

    step "sub-project: the tree pulled in with FetchContent gives the library alone"
    cmake_consumer fetchcontent -DKLNIMAGE_SOURCE_DIR="$klnimage_source" -DQT_MAJOR_VERSION="$qt_major"
    run_consumer "$work/fetchcontent/klnimage-consumer" "$work/fetchcontent"
    tests=$(cd "$work/fetchcontent" && ctest -N | sed -n 's/^Total Tests: //p')
    [ "$tests" = 0 ] || { echo "FAIL: the parent project got $tests tests of KLNImage" >&2; exit 1; }
fi
echo "installed consumer: all builds ran the installed Qt $qt_major widget library"
