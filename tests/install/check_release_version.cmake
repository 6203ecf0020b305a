# SPDX-License-Identifier: BSD-3-Clause
# The version kept in project(VERSION) and its release date, as the places
# that repeat them state them: the newest release of CHANGELOG.md and the
# newest entry of debian/changelog.
#   cmake -DSOURCE_DIR=... -DVERSION=... -DDATE=... -P check_release_version.cmake
file(STRINGS ${SOURCE_DIR}/CHANGELOG.md releases REGEX "^## \\[[0-9]")
list(GET releases 0 newest)
if(NOT newest STREQUAL "## [${VERSION}] - ${DATE}")
    message(FATAL_ERROR "CHANGELOG.md's newest release is \"${newest}\", "
        "project() says ${VERSION} of ${DATE}")
endif()

file(STRINGS ${SOURCE_DIR}/debian/changelog entries REGEX "^klnimage \\(")
list(GET entries 0 entry)
if(NOT entry MATCHES "^klnimage \\(${VERSION}-[0-9]+\\) ")
    message(FATAL_ERROR "debian/changelog's newest entry \"${entry}\" is not of ${VERSION}")
endif()
message(STATUS "version ${VERSION} of ${DATE}: CHANGELOG.md and debian/changelog agree")
