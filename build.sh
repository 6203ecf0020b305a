#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Set-up, build and run commands for KLNImage.
#
#   ./build.sh demo            build, then show the demo viewer
#   ./build.sh test            build against Qt 5 (build/, with the API docs),
#                              run every test (the Python module's for PyQt5
#                              too), build with ASan and UBSan and the scalar
#                              pixel kernels alone (build-sanitize/) and run
#                              them again; then the same against Qt 6
#                              (build-qt6/, PyQt6, build-qt6-sanitize/), whose
#                              tests also install both builds side by side;
#                              then build the Debian packages (build-deb/) and
#                              run lintian on them
#   ./build.sh build           configure and build only
#   ./build.sh install [PREFIX]  build, then install below PREFIX
#                              (default /usr/local)
#   ./build.sh bench [--quick] build, then time frames against QGraphicsView
#                              and the others; writes build/bench/results.md
#                              and its plot (--quick: a few minutes)
#   ./build.sh fuzz [SECONDS [WORKERS [TARGET]]]
#                              build the libFuzzer targets with clang
#                              (build-fuzz/) and fuzz each for SECONDS
#                              (default 60) in WORKERS processes (default 1);
#                              TARGET widget, source or picture runs only
#                              that one
#   ./build.sh memcheck        build, then run the tests under valgrind
#   ./build.sh abi-baseline    build the library against Qt 5 and Qt 6 and
#                              write their ABI as the baselines in abi/, which
#                              the test abi_compatible holds every later build
#                              to; run it when the ABI of a soname that is not
#                              released yet changes on purpose (a class or
#                              virtual function added to the coming release),
#                              and commit abi/ with that change
#   ./build.sh docs            write the API documentation (build-docs/html/,
#                              and build-docs/klnimage.qch; build-docs-qt6/
#                              with --qt6)
#
# demo, build, install, bench, fuzz and memcheck use Qt 5; given --qt6 right
# after the command (./build.sh demo --qt6), or with KLNIMAGE_QT_MAJOR=6 in the
# environment, they use Qt 6 and build-qt6/ (build-qt6-fuzz/) instead.
#
# -j N (or --jobs N), anywhere on the command line, sets how many compile
# jobs and tests run at once; KLNIMAGE_JOBS=N in the environment does the
# same when no -j is given. The default is one per core.
#
# Each build folder is configured from its preset in CMakePresets.json (qt5,
# qt5-sanitize, qt5-fuzz, qt5-docs and the same for qt6), the one
# definition of every build this script makes; IDEs and
# `cmake --workflow --preset qt5` use the same ones.
#
# Each command first installs the Debian packages the build needs when they
# are missing (as root), or prints the apt-get line to run and stops.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")"
ROOT=$PWD
JOBS=${KLNIMAGE_JOBS:-}
jobs_origin=KLNIMAGE_JOBS
# The job count is taken out of the arguments wherever it stands; the rest
# keep their order.
arguments=()
while [ $# -gt 0 ]; do
    case "$1" in
        -j | --jobs)
            [ $# -ge 2 ] || { printf '%s needs a number of jobs\n' "$1"; exit 2; }
            JOBS=$2 jobs_origin=$1
            shift 2 ;;
        -j?*) JOBS=${1#-j} jobs_origin=-j; shift ;;
        --jobs=*) JOBS=${1#--jobs=} jobs_origin=--jobs; shift ;;
        *) arguments+=("$1"); shift ;;
    esac
done
set -- ${arguments[@]+"${arguments[@]}"}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if ! [[ $JOBS =~ ^[1-9][0-9]*$ ]]; then
    printf '%s takes a whole number from 1 (got %s)\n' "$jobs_origin" "$JOBS"
    exit 2
fi
# The scripts the tests and the Debian check run build with as many jobs.
export KLNIMAGE_JOBS=$JOBS

# qt5-image-formats-plugins: the viewer reads ICNS, TIFF, WebP and more with
# it (pages, frames), and its tests hold ICNS files to the pixel budget; the
# same for Qt 6.
# libvips-dev: the viewer reads every sample type, tiled, pyramidal and
# multi-page TIFF, FITS and whole-slide files with it. libtiff-dev: the viewer
# reads TIFFs of separate colour planes with it, which libvips misreads, and
# its tests write them.
PACKAGES=(cmake make g++ pkg-config qtbase5-dev qttools5-dev qttools5-dev-tools
          qt5-image-formats-plugins libqt5svg5 xvfb xauth libvips-dev libtiff-dev zlib1g-dev)
QT6_PACKAGES=(qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools designer-qt6
    qt6-image-formats-plugins qt6-svg-dev)
# The Python module (python/) for each Qt's PyQt, and its tests; PyQt's .sip
# files come with the -dev packages, uic and pyuic with the -dev-tools ones.
# zarr, h5py, dask and dask.distributed: the stores and the cluster that the
# tiled array source's tests, examples and benchmark show.
PYTHON_PACKAGES=(python3-pyqt5 pyqt5-dev pyqt5-dev-tools python3-pyqt6 pyqt6-dev pyqt6-dev-tools
    sip-tools python3-pyqtbuild python3-numpy python3-pytest python3-pip
    python3-zarr python3-h5py python3-dask python3-distributed)
# Doxygen, and Qt 6's help generator for the .qch file; libvips's own
# reference beside them.
DOCS_PACKAGES=(doxygen qt6-documentation-tools libvips-doc)
# The viewer's manual page and the validators of its desktop files.
DESKTOP_PACKAGES=(help2man desktop-file-utils appstream)
# The ABI check against the baselines in abi/.
ABI_PACKAGES=(abigail-tools)
# The Debian package build and its check.
DEBIAN_PACKAGES=(debhelper dh-python dpkg-dev fakeroot lintian)
# Only the benchmark's plot needs these; libvips-tools writes its large
# pyramidal pictures.
# python3-pyqtgraph: pyqtgraph's ImageItem, timed beside the source tables.
BENCH_PACKAGES=(gnuplot-nox python3 libvips-tools python3-pyqtgraph)
FUZZ_PACKAGES=(clang libclang-rt-14-dev llvm)
MEMCHECK_PACKAGES=(valgrind)

say() { printf '%s\n' "$*"; }

missing_packages() {
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' \
            || printf '%s\n' "$pkg"
    done
}

# Installs what is missing of the given packages, or says how to.
ensure_packages() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        say "Installing missing packages: ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
    else
        say "Missing packages: ${missing[*]}"
        say "Install them with:"
        say "  sudo apt-get update && sudo apt-get install -y ${missing[*]}"
        exit 1
    fi
}

# The plain build folder of one Qt major: build/ for Qt 5, build-qt6/ for
# Qt 6 (KLNIMAGE_BUILD_DIR, when set, replaces build/ in both names).
build_dir_of() {
    local plain=${KLNIMAGE_BUILD_DIR:-$ROOT/build}
    if [ "$1" = 5 ]; then
        printf '%s\n' "$plain"
    else
        printf '%s\n' "$plain-qt$1"
    fi
}

# Chooses the Qt major of the commands that follow, and so their folders:
# build/, build-sanitize/, build-fuzz/ for Qt 5; build-qt6/,
# build-qt6-sanitize/, build-qt6-fuzz/ for Qt 6.
use_qt() {
    QT_MAJOR=$1
    case "$QT_MAJOR" in
        5 | 6) ;;
        *) say "KLNIMAGE_QT_MAJOR is $QT_MAJOR; KLNImage builds with Qt 5 or Qt 6"; exit 2 ;;
    esac
    BUILD_DIR=$(build_dir_of "$QT_MAJOR")
    local own=$ROOT/build
    [ "$QT_MAJOR" = 5 ] || own=$ROOT/build-qt$QT_MAJOR
    SANITIZE_DIR=$own-sanitize
    FUZZ_DIR=$own-fuzz
    if [ "$QT_MAJOR" = 5 ]; then
        VIEWER=klnimage-view
    else
        VIEWER=klnimage-view-qt$QT_MAJOR
    fi
}

ensure_qt_packages() {
    ensure_packages "${PACKAGES[@]}"
    if [ "$QT_MAJOR" = 6 ]; then
        ensure_packages "${QT6_PACKAGES[@]}"
    fi
}

# configure_in KIND DIR [CMAKE-ARGS...]: configures DIR from the preset of
# KIND (plain, sanitize, fuzz or docs) for the Qt of use_qt.
configure_in() {
    local kind=$1 dir=$2 preset=qt$QT_MAJOR
    shift 2
    [ "$kind" = plain ] || preset=$preset-$kind
    ensure_qt_packages
    cmake --preset "$preset" -S "$ROOT" -B "$dir" "$@"
}

# configure_and_build_in KIND DIR [CMAKE-ARGS...]: configures as configure_in
# does, then builds everything.
configure_and_build_in() {
    configure_in "$@"
    cmake --build "$2" --parallel "$JOBS"
}

configure_and_build() {
    configure_and_build_in plain "$BUILD_DIR" "$@"
}

run_tests() {
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$1" --output-on-failure --parallel "$JOBS"
}

has_display() {
    [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]
}

cmd_build() {
    configure_and_build "$@"
}

# The tests of one Qt major, in the plain build, then once more with
# AddressSanitizer and UndefinedBehaviorSanitizer. Further arguments go to
# the plain build's configuration.
test_qt() {
    use_qt "$1"
    shift
    ensure_packages "${PYTHON_PACKAGES[@]}"
    configure_and_build -DKLNIMAGE_PYTHON=ON "$@"
    run_tests "$BUILD_DIR"
    # The same tests once more, the viewer's included, with AddressSanitizer
    # and UndefinedBehaviorSanitizer; under Qt 5 with the scalar pixel
    # kernels alone, so that every build of the frame is tested (the
    # presets qt5-sanitize and qt6-sanitize).
    configure_and_build_in sanitize "$SANITIZE_DIR"
    run_tests "$SANITIZE_DIR"
}

# The Debian packages of both Qts, built from a copy of the tree in
# build-deb/ and checked with lintian.
test_debian_package() {
    ensure_packages "${DEBIAN_PACKAGES[@]}"
    bash "$ROOT/tests/install/debian/check_debian_package.sh" "$ROOT" "$ROOT/build-deb"
}

cmd_test() {
    ensure_packages "${DOCS_PACKAGES[@]}" "${DESKTOP_PACKAGES[@]}" "${ABI_PACKAGES[@]}"
    # The Qt 5 build also writes the API documentation, which fails on an
    # undocumented public member.
    test_qt 5 -DKLNIMAGE_DOCS=ON
    local qt5_build=$BUILD_DIR
    # The Qt 6 build also installs itself beside the Qt 5 one into one prefix.
    test_qt 6 -DKLNIMAGE_SIDE_BY_SIDE_BUILD_DIR="$qt5_build"
    test_debian_package
}

# The ABI baselines of both Qts' libraries, from the plain builds.
cmd_abi_baseline() {
    ensure_packages "${ABI_PACKAGES[@]}"
    local major
    for major in 5 6; do
        use_qt "$major"
        configure_in plain "$BUILD_DIR" "$@"
        cmake --build "$BUILD_DIR" --target klnimage_abi_baseline --parallel "$JOBS"
    done
    say "ABI baselines written in abi/; commit them with the change of the ABI."
}

# run_fuzzer NAME PROGRAM SEEDS SECONDS WORKERS [LIBFUZZER-OPTIONS...]
run_fuzzer() {
    local name=$1 program=$2 seeds=$3 seconds=$4 workers=$5
    shift 5
    local out="$FUZZ_DIR/$name"
    # New inputs go to the fuzz build's NAME/corpus; the committed seeds are
    # only read. A finding is written there as crash-*, timeout-* or oom-*;
    # with several workers each one logs to fuzz-N.log there.
    mkdir -p "$out/corpus"
    local parallel=()
    [ "$workers" -gt 1 ] && parallel=(-workers="$workers" -jobs="$workers")
    say "Fuzzing $name for $seconds s with $workers worker(s)"
    (cd "$out" && QT_QPA_PLATFORM=offscreen \
        ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp \
        "$FUZZ_DIR/bin/$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$out/" -print_final_stats=1 "${parallel[@]}" "$@" \
        "$out/corpus" "$ROOT/$seeds")
}

cmd_fuzz() {
    local seconds=${1:-60} workers=${2:-1} only=${3:-}
    if ! [[ $seconds =~ ^[1-9][0-9]*$ && $workers =~ ^[1-9][0-9]*$ ]]; then
        say "fuzz: SECONDS and WORKERS are whole numbers from 1 (got '$seconds', '$workers')"
        exit 2
    fi
    case "$only" in
        ''|widget|source|picture) ;;
        *) say "fuzz: TARGET is widget, source or picture (got '$only')"; exit 2 ;;
    esac
    ensure_packages "${FUZZ_PACKAGES[@]}"
    # Built with clang, the viewer's classes included for the picture-loading
    # target (the presets qt5-fuzz and qt6-fuzz).
    configure_and_build_in fuzz "$FUZZ_DIR"
    if [ -z "$only" ] || [ "$only" = widget ]; then
        run_fuzzer widget klnimage_fuzz fuzz/corpus "$seconds" "$workers"
    fi
    if [ -z "$only" ] || [ "$only" = source ]; then
        run_fuzzer source klnimage_source_fuzz fuzz/source-corpus "$seconds" "$workers" \
            -max_len=16384
    fi
    if [ -z "$only" ] || [ "$only" = picture ]; then
        # Inputs up to 64 KiB: room for PNGs whose compressed text and
        # profiles inflate past the loader's bound.
        run_fuzzer picture klnimage_picture_fuzz fuzz/picture-corpus "$seconds" "$workers" \
            -max_len=65536
    fi
}

cmd_memcheck() {
    ensure_packages "${MEMCHECK_PACKAGES[@]}"
    configure_and_build
    ctest -S "$ROOT/tests/memcheck.cmake" -DBUILD_DIR="$BUILD_DIR" -DSOURCE_DIR="$ROOT" -V
}

cmd_demo() {
    configure_and_build
    if ! has_display; then
        local shot="$BUILD_DIR/klnimage-view-demo.png"
        say "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): rendering the viewer headless instead."
        "$BUILD_DIR/bin/$VIEWER" --screenshot "$shot" "$@"
        say "Screenshot of the demo viewer written to: $shot"
        say "With a display, ./build.sh demo shows the window itself."
        return 0
    fi
    "$BUILD_DIR/bin/$VIEWER" "$@"
}

# Configured for the prefix, so that GNUInstallDirs gives the library folder
# of that prefix (lib/x86_64-linux-gnu for /usr on Debian, lib elsewhere).
cmd_install() {
    local prefix
    prefix=$(realpath -m "${1:-/usr/local}")
    configure_and_build -DCMAKE_INSTALL_PREFIX="$prefix"
    cmake --install "$BUILD_DIR"
}

cmd_bench() {
    configure_and_build
    ensure_packages "${BENCH_PACKAGES[@]}"
    local out="$BUILD_DIR/bench"
    mkdir -p "$out"
    # Offscreen, so that every contender paints into the same kind of
    # backing store, with or without a display.
    QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bin/klnimage-bench" "$@" --out "$out/results.md"
    {
        printf '\n### pyqtgraph ImageItem, 1920x1080 view fitted to the picture (medians)\n\n'
        QT_QPA_PLATFORM=offscreen /usr/bin/python3 "$ROOT/bench/pyqtgraph_levels.py"
    } >>"$out/results.md"
    python3 "$ROOT/bench/plot.py" "$out/results.md" "$out/frame-time-1080p.png"
    # The viewer's large pictures: auto levels on 600 megapixels, and a
    # pyramidal TIFF of 100000 x 100000 (20000 x 20000 with --quick) that
    # libvips writes first.
    local quick=
    case " $* " in *" --quick "*) quick=--quick ;; esac
    "$BUILD_DIR/bin/klnimage-viewer-bench" $quick > "$out/viewer-results.md"
    # Stacks: projections of 50 pages of 2048 x 2048, and frames of steps.
    QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bin/klnimage-stack-bench" $quick > "$out/stack-results.md"
    say "Table: $out/results.md"
    say "Plot:  $out/frame-time-1080p.png"
    say "Viewer: $out/viewer-results.md"
    say "Stacks: $out/stack-results.md"
}

# The API documentation from the public headers: HTML, and a Qt help file
# where Qt's help generator is there. Builds the documentation alone (the
# presets qt5-docs and qt6-docs, in build-docs/ and build-docs-qt6/).
cmd_docs() {
    ensure_packages "${DOCS_PACKAGES[@]}"
    local dir=$ROOT/build-docs
    [ "$QT_MAJOR" = 5 ] || dir=$dir-qt$QT_MAJOR
    configure_in docs "$dir"
    cmake --build "$dir" --target klnimage_docs --parallel "$JOBS"
    say "API documentation: $dir/html/index.html"
    if [ -f "$dir/klnimage.qch" ]; then
        say "Qt help file:      $dir/klnimage.qch"
    fi
}

usage() {
    # The comment block at the top of this file, without its '# '.
    awk 'NR > 1 && /SPDX-License-Identifier/ { next } NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}"
}

command=${1:-}
[ $# -gt 0 ] && shift
use_qt "${KLNIMAGE_QT_MAJOR:-5}"
case "${1:-}" in
    --qt5) use_qt 5; shift ;;
    --qt6) use_qt 6; shift ;;
esac
case "$command" in
    build) cmd_build "$@" ;;
    test) cmd_test "$@" ;;
    demo) cmd_demo "$@" ;;
    install) cmd_install "$@" ;;
    bench) cmd_bench "$@" ;;
    fuzz) cmd_fuzz "$@" ;;
    memcheck) cmd_memcheck "$@" ;;
    docs) cmd_docs "$@" ;;
    abi-baseline) cmd_abi_baseline "$@" ;;
    -h|--help|help) usage ;;
    *) usage; exit 2 ;;
esac
