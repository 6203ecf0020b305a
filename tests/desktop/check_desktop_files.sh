#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Validates the viewer's desktop entry and AppStream metadata as desktops
# and software centres read them, offline, and checks that they name each
# other and that the entry offers every picture type it lists to a %F.
#
#   check_desktop_files.sh DESKTOP_FILE METAINFO_FILE
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 DESKTOP_FILE METAINFO_FILE" >&2; exit 2; }
desktop=$1 metainfo=$2

# desktop-file-validate exits 0 on warnings; they fail here too.
report=$(desktop-file-validate "$desktop" 2>&1) || { echo "$report" >&2; exit 1; }
[ -z "$report" ] || { echo "FAIL: desktop-file-validate: $report" >&2; exit 1; }
echo "desktop-file-validate: $desktop is clean"

appstreamcli validate --no-net --explain "$metainfo"

id=$(basename "$desktop" .desktop)
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
    || { echo "FAIL: $metainfo does not launch $id.desktop" >&2; exit 1; }
grep -q "^Icon=$id$" "$desktop" || { echo "FAIL: the entry's icon is not $id" >&2; exit 1; }
grep -q '^Exec=[^ ]* %F$' "$desktop" || { echo "FAIL: the entry takes no %F" >&2; exit 1; }
grep -q '^MimeType=.*image/png;.*image/jpeg;' "$desktop" \
    || grep -q '^MimeType=.*image/jpeg;.*image/png;' "$desktop" \
    || { echo "FAIL: the entry lists neither PNG nor JPEG" >&2; exit 1; }
echo "desktop files: $id"
