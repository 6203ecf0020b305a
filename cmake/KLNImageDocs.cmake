# SPDX-License-Identifier: BSD-3-Clause
# The klnimage_docs target (named for the project: a parent project may have
# a docs target of its own): API documentation of the public headers and
# the pages in docs/ with Doxygen, as HTML and, where Qt's help generator is
# installed, as a Qt help file (klnimage.qch) for Qt Creator and Qt
# Assistant. Doxygen fails on any warning, an undocumented public member
# included.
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

set(KLNIMAGE_DOCS_DIR ${PROJECT_BINARY_DIR})
# The declarations of the build's own Qt (the Qt 6 build documents Qt 6's
# event types). Each build's help file has a namespace and folder of its
# own, klnimage or klnimage-qt6, so that Qt Creator and Assistant register
# both side by side.
math(EXPR KLNIMAGE_DOCS_QT_VERSION
    "(${${KLNIMAGE_QT}_VERSION_MAJOR} << 16) | (${${KLNIMAGE_QT}_VERSION_MINOR} << 8) | ${${KLNIMAGE_QT}_VERSION_PATCH}"
    OUTPUT_FORMAT HEXADECIMAL)
# The pages of the documentation: every docs/*.md, the main page among them;
# a new page is picked up at the next build.
file(GLOB KLNIMAGE_DOCS_PAGE_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
list(SORT KLNIMAGE_DOCS_PAGE_FILES)
set(KLNIMAGE_DOCS_PAGES "")
foreach(page IN LISTS KLNIMAGE_DOCS_PAGE_FILES)
    file(RELATIVE_PATH page_path ${PROJECT_SOURCE_DIR} ${page})
    string(APPEND KLNIMAGE_DOCS_PAGES " ${page_path}")
endforeach()
# The libvips component's class, where it is built.
set(KLNIMAGE_DOCS_VIPS_HEADERS "")
set(docs_vips_depends "")
if(TARGET klnimagevips)
    set(KLNIMAGE_DOCS_VIPS_HEADERS vips/klnimagevipssource.h)
    set(docs_vips_depends ${PROJECT_SOURCE_DIR}/vips/klnimagevipssource.h)
endif()
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
set(docs_outputs ${PROJECT_BINARY_DIR}/html/index.html)
if(KLNIMAGE_DOCS_QHP)
    list(APPEND docs_outputs ${PROJECT_BINARY_DIR}/klnimage.qch)
endif()
# Written again whenever a documented file changes; part of every build
# that turns the docs on, so that their gate runs with it.
add_custom_command(OUTPUT ${docs_outputs}
    COMMAND ${CMAKE_COMMAND} -E remove_directory ${PROJECT_BINARY_DIR}/html
    COMMAND Doxygen::doxygen ${PROJECT_BINARY_DIR}/Doxyfile
    DEPENDS ${PROJECT_BINARY_DIR}/Doxyfile ${KLNIMAGE_DOCS_PAGE_FILES}
        ${PROJECT_SOURCE_DIR}/widgets/klimage.h ${PROJECT_SOURCE_DIR}/widgets/klnimage.h
        ${PROJECT_SOURCE_DIR}/widgets/klnimagesource.h
        ${PROJECT_SOURCE_DIR}/widgets/klnimagechannelssource.h
        ${PROJECT_SOURCE_DIR}/widgets/klnimagetiledsource.h
        ${docs_vips_depends}
        ${PROJECT_SOURCE_DIR}/widgets/klnimagenavigator.h
        ${PROJECT_SOURCE_DIR}/widgets/klnimageautolevels.h
        ${PROJECT_SOURCE_DIR}/widgets/klnimagehistogram.h
        ${PROJECT_SOURCE_DIR}/widgets/klnimageregion.h
        ${PROJECT_SOURCE_DIR}/widgets/klnimageregionstatisticsjob.h
        ${PROJECT_SOURCE_DIR}/widgets/klnimageregiontool.h
        ${PROJECT_SOURCE_DIR}/widgets/klnimagepixelsize.h
        ${PROJECT_SOURCE_DIR}/widgets/klnimagestacksource.h
        ${PROJECT_SOURCE_DIR}/widgets/klnimagestacklevels.h
        ${PROJECT_SOURCE_DIR}/widgets/klnimageprojection.h
        ${PROJECT_SOURCE_DIR}/widgets/klnimagescalebar.h
        ${KLNIMAGE_GENERATED_INCLUDEDIR}/klnimage_version.h
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Writing the API documentation into ${PROJECT_BINARY_DIR}/html"
    VERBATIM)
add_custom_target(klnimage_docs ALL DEPENDS ${docs_outputs})

# Installed with the headers: the HTML in the library's documentation
# folder, the Qt help file where KDE's libraries put theirs, for Qt Creator
# and Qt Assistant to register.
# The help project Doxygen writes for the help generator (index.qhp) is a
# step of the build and stays out.
if(KLNIMAGE_INSTALL)
    install(DIRECTORY ${PROJECT_BINARY_DIR}/html/
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KLNIMAGE_LIBRARY_NAME}/html
        PATTERN index.qhp EXCLUDE)
    if(KLNIMAGE_DOCS_QHP)
        install(FILES ${PROJECT_BINARY_DIR}/klnimage.qch
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/qch
            RENAME ${KLNIMAGE_LIBRARY_NAME}.qch)
    endif()
endif()
