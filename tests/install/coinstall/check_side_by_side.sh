#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs a Qt 5 and a Qt 6 build of KLNImage into one prefix and checks
# that they live side by side: no file of one is written by the other, and
# each build's consumers (CMake, pkg-config, qmake), Designer plug-in and
# viewer run the widget library of their own Qt from that prefix.
#
#   check_side_by_side.sh PREFIX WORK_DIR BUILD:MAJOR:UIC:QMAKE:PLUGIN_DIR BUILD:MAJOR:UIC:QMAKE:PLUGIN_DIR
#
# Each of the last two describes one build tree: its Qt major, that Qt's
# uic and qmake, and its Designer plug-in folder relative to the prefix (or
# absolute). PREFIX and WORK_DIR are emptied first.
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: $0 PREFIX WORK_DIR BUILD:MAJOR:UIC:QMAKE:PLUGIN_DIR BUILD:MAJOR:UIC:QMAKE:PLUGIN_DIR" >&2; exit 2; }
prefix=$1 work=$2
shift 2
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

rm -rf "$prefix" "$work"
mkdir -p "$work"

step() { printf '\n== %s\n' "$*"; }

majors=()
for build in "$@"; do
    IFS=: read -r dir major _ <<<"$build"
    step "install the Qt $major build ($dir) into $prefix"
    cmake --install "$dir" --prefix "$prefix"
    sort "$dir/install_manifest.txt" >"$work/files-qt$major.txt"
    majors+=("$major")
done
[ "${majors[0]}" != "${majors[1]}" ] \
    || { echo "FAIL: both builds are Qt ${majors[0]} builds" >&2; exit 1; }

step "files that both builds install"
# Both builds' Python modules fill one klnimage package, whose Python files
# (__init__.py, which loads either module, and what it imports) both install.
shared=$(comm -12 "$work/files-qt${majors[0]}.txt" "$work/files-qt${majors[1]}.txt" \
    | grep -v '/klnimage/[^/]*\.py$' || true)
if [ -n "$shared" ]; then
    echo "FAIL: the second install overwrote files of the first:" >&2
    echo "$shared" >&2
    exit 1
fi
echo "none: $(wc -l <"$work/files-qt${majors[0]}.txt") + $(wc -l <"$work/files-qt${majors[1]}.txt") files"

for build in "$@"; do
    IFS=: read -r _ major uic qmake plugin_dir <<<"$build"
    case "$plugin_dir" in
        /*) ;;
        *) plugin_dir=$prefix/$plugin_dir ;;
    esac
    step "the Qt $major build's consumers, plug-in and viewer"
    bash "$source_dir/consumer/check_installed_consumer.sh" "$prefix" "$plugin_dir" \
        "$work/consumer-qt$major" "$uic" "$qmake" "$major"
done
package=$(find "$prefix" -path '*/klnimage/__init__.py' -print -quit)
if [ -n "$package" ]; then
    step "import klnimage under each PyQt from the one package"
    library_dir=$(dirname "$(find "$prefix" -name 'libklnimage.so.[0-9]*' -print -quit)")
    for major in "${majors[@]}"; do
        LD_LIBRARY_PATH=$library_dir PYTHONPATH=$(dirname "$(dirname "$package")") \
            /usr/bin/python3 -c "
import PyQt$major.QtWidgets, klnimage
assert klnimage.KLNImage.__module__ == 'klnimage._qt$major', klnimage.KLNImage.__module__
print('PyQt$major: klnimage._qt$major')"
    done
fi
echo "side by side: the Qt ${majors[0]} and Qt ${majors[1]} builds share $prefix"
