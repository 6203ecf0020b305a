#!/usr/bin/env bash
# Builds the consumer against an installed KLNImage in three ways, as users
# do, runs each build offscreen and checks that it ran the installed widget
# library; then checks that the installed plug-in and viewer resolve that
# library through their run paths.
#
#   check_installed_consumer.sh PREFIX PLUGIN_DIR WORK_DIR UIC QMAKE
#
# PLUGIN_DIR is the installed Designer plug-in folder, WORK_DIR a scratch
# folder that is emptied first.
set -euo pipefail

[ $# -eq 5 ] || { echo "usage: $0 PREFIX PLUGIN_DIR WORK_DIR UIC QMAKE" >&2; exit 2; }
prefix=$1 plugin_dir=$2 work=$3 uic=$4 qmake=$5
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# Nothing may find the library except the prefix itself.
unset LD_LIBRARY_PATH
export QT_QPA_PLATFORM=offscreen

rm -rf "$work"
mkdir -p "$work"

step() { printf '\n== %s\n' "$*"; }

run_consumer() {
    step "run $1"
    "$1" "$prefix"
}

# Fails unless ldd resolves libklnimage.so.1 of the given binary below the prefix.
check_resolves_in_prefix() {
    local binary=$1 resolved
    resolved=$(ldd "$binary" | awk '$1 == "libklnimage.so.1" { print $3 }')
    resolved=$(readlink -f "$resolved" 2>/dev/null || true)
    echo "$binary: libklnimage.so.1 => ${resolved:-not found}"
    case "$resolved" in
        "$(readlink -f "$prefix")"/*) ;;
        *) echo "FAIL: $binary does not find the widget library below $prefix" >&2; exit 1 ;;
    esac
}

step "CMake: find_package(KLNImage) with CMAKE_PREFIX_PATH=$prefix"
cmake -S "$source_dir" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release
cmake --build "$work/cmake" --parallel "$jobs"
run_consumer "$work/cmake/klnimage-consumer"

export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name klnimage.pc -print -quit)")
libdir=$(pkg-config --variable=libdir klnimage)

step "pkg-config: $(pkg-config --cflags --libs klnimage)"
mkdir -p "$work/pkgconfig"
"$uic" "$source_dir/consumerform.ui" -o "$work/pkgconfig/ui_consumerform.h"
# Qt's own headers want position-independent code in applications.
# shellcheck disable=SC2046
g++ -std=c++17 -fPIC -Wall -Wextra -I"$work/pkgconfig" $(pkg-config --cflags klnimage) \
    "$source_dir/main.cpp" -o "$work/pkgconfig/klnimage-consumer" \
    $(pkg-config --libs klnimage) -Wl,-rpath,"$libdir"
run_consumer "$work/pkgconfig/klnimage-consumer"

step "qmake: PKGCONFIG += klnimage"
mkdir -p "$work/qmake"
(cd "$work/qmake" && "$qmake" "$source_dir/consumer.pro" "QMAKE_RPATHDIR += $libdir" \
    && make -j"$jobs")
run_consumer "$work/qmake/klnimage-consumer"

step "run paths of the installed plug-in and viewer"
check_resolves_in_prefix "$plugin_dir/libknimageplugin.so"
if [ -x "$prefix/bin/klnimage-view" ]; then
    check_resolves_in_prefix "$prefix/bin/klnimage-view"
fi
echo "installed consumer: all builds ran the installed widget library"
