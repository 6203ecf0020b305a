#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Keeps the code of the README and of the documentation's pages (docs/*.md)
# true: every C++ block is compiled as it stands, as a source file of its
# own, and every CMake block that finds the package is configured and linked
# into a small application, all against an installed KLNImage of the given
# Qt major.
#
#   check_readme_snippets.sh SOURCE_DIR PREFIX WORK_DIR QT_MAJOR
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: $0 SOURCE_DIR PREFIX WORK_DIR QT_MAJOR" >&2; exit 2; }
source_dir=$1 prefix=$2 work=$3 qt_major=$4
# As many jobs as ./build.sh runs (KLNIMAGE_JOBS), one per core without it.
jobs=${KLNIMAGE_JOBS:-$(nproc 2>/dev/null || echo 2)}

rm -rf "$work"
mkdir -p "$work/src"

pages=("$source_dir/README.md" "$source_dir"/docs/*.md)

# Writes the blocks of language LANG of every page to src/LANG-N-PAGE.txt,
# numbered across the pages; prints how many it wrote.
extract() {
    local lang=$1 page n=0
    for page in "${pages[@]}"; do
        n=$(awk -v lang="$lang" -v dir="$work/src" -v n="$n" -v name="$(basename "$page" .md)" '
            /^```/ && inside { inside = 0; close(file); next }
            $0 == "```" lang { inside = 1; file = sprintf("%s/%s-%d-%s.txt", dir, lang, ++n, name); printf "" > file; next }
            inside { print > file }
            END { print n + 0 }' "$page")
    done
    echo "$n"
}
cpp_blocks=$(extract cpp)
cmake_blocks=$(extract cmake)
[ "$cpp_blocks" -gt 0 ] || { echo "FAIL: no C++ block in the README or docs/" >&2; exit 1; }

# Each block compiles as src/PAGE-N.cpp, so that a failure names its page.
sources=
for block in "$work"/src/cpp-*.txt; do
    name=$(basename "$block" .txt)
    name=${name#cpp-}
    number=${name%%-*}
    cpp=src/${name#*-}-$number.cpp
    mv "$block" "$work/$cpp"
    sources+=" $cpp"
done
cat >"$work/app.cpp" <<'CPP'
#include <QApplication>
#include <klnimage.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    KLNImage view;
    return view.zoomIn() == 1 ? 0 : 1;
}
CPP
{
    echo "cmake_minimum_required(VERSION 3.16)"
    echo "project(ReadmeSnippets LANGUAGES CXX)"
    echo "set(CMAKE_CXX_STANDARD 17)"
    echo "set(QT_MAJOR_VERSION $qt_major)"
    echo "add_executable(app app.cpp)"
    linked=0
    for block in "$work"/src/cmake-*.txt; do
        [ -e "$block" ] || continue
        # Blocks for other Qts or other ways in (sub-projects) are left out.
        grep -q "find_package(KLNImage" "$block" || continue
        grep -q "Qt\${QT_MAJOR_VERSION}\|KLNImageQt$qt_major\b" "$block" || continue
        echo "# CMake block $(basename "$block" .txt)"
        cat "$block"
        linked=1
    done
    [ "$linked" = 1 ] || echo "message(FATAL_ERROR \"no CMake block of the README or docs/ finds KLNImage for Qt $qt_major\")"
    echo "add_library(snippets OBJECT$sources)"
    echo "target_link_libraries(snippets PRIVATE \$<TARGET_PROPERTY:app,LINK_LIBRARIES>)"
} >"$work/CMakeLists.txt"

cmake -S "$work" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release
cmake --build "$work/build" --parallel "$jobs"
QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH= "$work/build/app"
echo "README and docs/: $cpp_blocks C++ blocks compile, their CMake blocks link an application (Qt $qt_major)"
