#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Opens a form holding a KLNImage in the real Qt Designer under Xvfb, with
# QT_PLUGIN_PATH pointing at an installed plug-in folder only, and fails
# unless Designer loaded the installed plug-in and the form shows the widget
# drawing its grid. Designer's messages are the evidence for failures: a
# plug-in it cannot load ("Cannot load library ...") or a widget it cannot
# create. A form class it does not know it replaces by a placeholder without
# a word, so the screen is watched for the widget as well.
#
#   check_designer_opens_form.sh DESIGNER PROBE PLUGIN_DIR FORM WORK_DIR [SECONDS]
#
# PLUGIN_DIR is the installed Designer plug-in folder (.../plugins/designer),
# PROBE the designer_screen_probe program, SECONDS how long to wait for the
# widget (default 60).
set -euo pipefail

if [ "${1:-}" = --session ]; then
    # Inside the X server: Designer in the background, the probe watching
    # until it sees the widget, gives up, or Designer quits.
    designer=$2 probe=$3 form=$4 log=$5 seconds=$6 screenshot=$7
    QT_DEBUG_PLUGINS=1 "$designer" -geometry 1280x800+0+0 "$form" >"$log" 2>&1 &
    designer_pid=$!
    "$probe" "$seconds" "$screenshot" &
    probe_pid=$!
    wait -n "$probe_pid" "$designer_pid" || true
    if kill -0 "$probe_pid" 2>/dev/null; then
        status=0
        wait "$designer_pid" || status=$?
        echo "Designer quit with status $status before the form showed the widget" >>"$log"
        kill "$probe_pid" 2>/dev/null || true
        wait "$probe_pid" 2>/dev/null || true
        exit 1
    fi
    status=0
    wait "$probe_pid" || status=$?
    # Give Designer a moment to print what it has to say about the form.
    sleep 2
    kill "$designer_pid" 2>/dev/null || true
    wait "$designer_pid" 2>/dev/null || true
    exit "$status"
fi

[ $# -ge 5 ] || { echo "usage: $0 DESIGNER PROBE PLUGIN_DIR FORM WORK_DIR [SECONDS]" >&2; exit 2; }
designer=$1 probe=$2 plugin_dir=$3 form=$4 work=$5 seconds=${6:-60}

command -v xvfb-run >/dev/null || { echo "FAIL: xvfb-run is missing (package xvfb)" >&2; exit 1; }
[ -x "$designer" ] || { echo "FAIL: no Qt Designer at $designer (package qttools5-dev-tools or designer-qt6)" >&2; exit 1; }
plugin=$plugin_dir/libknimageplugin.so
[ -f "$plugin" ] || { echo "FAIL: no installed plug-in at $plugin" >&2; exit 1; }
[ "$(basename "$plugin_dir")" = designer ] \
    || { echo "FAIL: Designer only looks in a folder named designer: $plugin_dir" >&2; exit 1; }

rm -rf "$work"
mkdir -p -m 700 "$work/home"
log=$work/designer.log

# A fresh home keeps settings of earlier Designer runs out of the test.
status=0
env -u QT_DEBUG_PLUGINS HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/home" \
    QT_PLUGIN_PATH="$(dirname "$plugin_dir")" QT_QPA_PLATFORM=xcb \
    timeout -k 10 $((seconds + 60)) \
    xvfb-run -a -s "-screen 0 1280x800x24" "$0" --session "$designer" "$probe" "$form" "$log" "$seconds" "$work/screen.png" \
    || status=$?

# What Designer and Qt's plug-in loader print when the plug-in or a widget
# of the form fails; Designer's own warnings all start with "Designer: ".
failures='cannot load library|loadPlugin failed|could not be created|unable to create|failed to create|returned 0|class name mismatch|^Designer: |quit with status'
if grep -iE "$failures" "$log" >"$work/failures.txt"; then
    echo "FAIL: Designer reported problems with the plug-in or the form:" >&2
    cat "$work/failures.txt" >&2
    exit 1
fi
# Qt 5's loader says: loaded library "PATH"; Qt 6's: "PATH" loaded library.
if ! grep -qF -e "loaded library \"$plugin\"" -e "\"$plugin\" loaded library" "$log"; then
    echo "FAIL: Designer did not report loading $plugin; its plug-in messages:" >&2
    grep -E 'designer|knimage' "$log" >&2 || true
    exit 1
fi
echo "Designer loaded $plugin"
if [ "$status" -ne 0 ]; then
    echo "FAIL: the form did not show the KLNImage (status $status); see $log and $work/screen.png" >&2
    exit 1
fi
echo "Designer shows the KLNImage on $form"
