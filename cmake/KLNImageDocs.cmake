# SPDX-License-Identifier: BSD-3-Clause
# The docs target: API documentation of the public headers with Doxygen, as
# HTML and, where Qt's help generator is installed, as a Qt help file
# (klnimage.qch) for Qt Creator and Qt Assistant. Doxygen fails on any
# warning, an undocumented public member included.
find_package(Doxygen REQUIRED)

klnimage_qt_path(qt_libexec_dir LIBEXECS)
klnimage_qt_path(qt_bin_dir BINS)
find_program(KLNIMAGE_QHELPGENERATOR qhelpgenerator
    HINTS ${qt_libexec_dir} ${qt_bin_dir} /usr/lib/qt6/libexec /usr/lib/qt5/bin
    NO_DEFAULT_PATH
    DOC "Qt's help generator, for the .qch file of the API documentation")
if(KLNIMAGE_QHELPGENERATOR)
    set(KLNIMAGE_DOCS_QHP YES)
else()
    set(KLNIMAGE_DOCS_QHP NO)
    message(STATUS "No qhelpgenerator: the API documentation is written as HTML only")
endif()

set(KLNIMAGE_DOCS_DIR ${CMAKE_BINARY_DIR})
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${CMAKE_BINARY_DIR}/Doxyfile @ONLY)
add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E remove_directory ${CMAKE_BINARY_DIR}/html
    COMMAND Doxygen::doxygen ${CMAKE_BINARY_DIR}/Doxyfile
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Writing the API documentation into ${CMAKE_BINARY_DIR}/html"
    VERBATIM)
