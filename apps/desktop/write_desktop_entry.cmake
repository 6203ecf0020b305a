# SPDX-License-Identifier: BSD-3-Clause
# Writes the viewer's desktop entry from its template with the MIME types
# that the viewer opens pictures of, as klnimage-desktop-data lists them.
#   cmake -DTOOL=... -DIN=... -DOUT=... -DKLNIMAGE_VIEWER_NAME=... -DKLNIMAGE_VIEWER_ID=...
#         -DKLNIMAGE_VIEWER_TITLE_SUFFIX=... -P write_desktop_entry.cmake
execute_process(COMMAND ${TOOL} mimetypes
    OUTPUT_VARIABLE KLNIMAGE_VIEWER_MIME_TYPES OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed)
if(failed OR NOT KLNIMAGE_VIEWER_MIME_TYPES MATCHES "image/png;")
    message(FATAL_ERROR "${TOOL} listed no image MIME types (${failed})")
endif()
configure_file(${IN} ${OUT} @ONLY)
