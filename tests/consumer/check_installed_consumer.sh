#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the consumer against an installed KLNImage in three ways, as users
# do, runs each build offscreen and checks that it ran the installed widget
# library of its own Qt; the CMake build also loads the installed Designer
# plug-in. Then checks that the installed plug-in and viewer resolve that
# library and their own Qt through their run paths.
#
#   check_installed_consumer.sh PREFIX PLUGIN_DIR WORK_DIR UIC QMAKE [QT_MAJOR]
#
# PLUGIN_DIR is the installed Designer plug-in folder, WORK_DIR a scratch
# folder that is emptied first, QT_MAJOR 5 (the default) or 6: the Qt of the
# KLNImage build to use, whose names carry "-qt6" under Qt 6.
set -euo pipefail

[ $# -eq 5 ] || [ $# -eq 6 ] \
    || { echo "usage: $0 PREFIX PLUGIN_DIR WORK_DIR UIC QMAKE [QT_MAJOR]" >&2; exit 2; }
prefix=$1 plugin_dir=$2 work=$3 uic=$4 qmake=$5 qt_major=${6:-5}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

if [ "$qt_major" = 5 ]; then
    suffix=
else
    suffix=-qt$qt_major
fi
module=klnimage$suffix
library=lib$module.so.1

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
    local binary=$1 resolved
    resolved=$(ldd "$binary" | awk -v lib="$library" '$1 == lib { print $3 }')
    resolved=$(readlink -f "$resolved" 2>/dev/null || true)
    echo "$binary: $library => ${resolved:-not found}"
    case "$resolved" in
        "$(readlink -f "$prefix")"/*) ;;
        *) echo "FAIL: $binary does not find $library below $prefix" >&2; exit 1 ;;
    esac
    if ! ldd "$binary" | grep -q "libQt${qt_major}Widgets\.so"; then
        echo "FAIL: $binary does not use Qt $qt_major's widgets library" >&2
        exit 1
    fi
    if ldd "$binary" | grep -E 'libklnimage|libQt[0-9]Core' | grep -vE "$library|libQt${qt_major}Core" >&2; then
        echo "FAIL: $binary also pulls in the libraries above" >&2
        exit 1
    fi
}

plugin=$plugin_dir/libknimageplugin.so

step "CMake: find_package of the Qt $qt_major build with CMAKE_PREFIX_PATH=$prefix"
cmake -S "$source_dir" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DQT_MAJOR_VERSION="$qt_major"
cmake --build "$work/cmake" --parallel "$jobs"
run_consumer "$work/cmake/klnimage-consumer" "$prefix" "$plugin"

PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name "$module.pc" -print -quit)")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir "$module")

step "pkg-config: $(pkg-config --cflags --libs "$module")"
mkdir -p "$work/pkgconfig"
"$uic" "$source_dir/consumerform.ui" -o "$work/pkgconfig/ui_consumerform.h"
# Qt's own headers want position-independent code in applications.
# shellcheck disable=SC2046
g++ -std=c++17 -fPIC -Wall -Wextra -I"$work/pkgconfig" $(pkg-config --cflags "$module") \
    "$source_dir/main.cpp" -o "$work/pkgconfig/klnimage-consumer" \
    $(pkg-config --libs "$module") -Wl,-rpath,"$libdir"
run_consumer "$work/pkgconfig/klnimage-consumer" "$prefix"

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
echo "installed consumer: all builds ran the installed Qt $qt_major widget library"
