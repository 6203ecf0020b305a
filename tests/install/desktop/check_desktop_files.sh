#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Validates the viewer's desktop entry and AppStream metadata as desktops
# and software centres read them, offline, and checks that they name each
# other and that the entry offers every picture type it lists to a %F, the
# formats read through libvips among them. Given the program's name and its
# manual page, checks that the page is titled and written for that name.
#
#   check_desktop_files.sh DESKTOP_FILE METAINFO_FILE [PROGRAM [MAN_PAGE]]
set -euo pipefail

[ $# -ge 2 ] && [ $# -le 4 ] \
    || { echo "usage: $0 DESKTOP_FILE METAINFO_FILE [PROGRAM [MAN_PAGE]]" >&2; exit 2; }
desktop=$1 metainfo=$2 program=${3:-} man_page=${4:-}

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
# FITS, JPEG 2000, HEIF/AVIF, JPEG XL and OpenEXR open through libvips.
for type in image/fits image/jp2 image/heif image/avif image/jxl image/x-exr image/tiff; do
    grep -q "^MimeType=\(.*;\)\?$type;" "$desktop" \
        || { echo "FAIL: the entry does not offer the viewer for $type" >&2; exit 1; }
done
if [ -n "$man_page" ]; then
    title=${program^^}
    grep -q "^\.TH \"\?$title\"\? " "$man_page" \
        || { echo "FAIL: $man_page is not titled $title: $(grep '^\.TH' "$man_page")" >&2; exit 1; }
    grep -qF "$program \\- " "$man_page" \
        || { echo "FAIL: $man_page does not name $program" >&2; exit 1; }
    echo "manual page: $title"
fi
echo "desktop files: $id"
