# SPDX-License-Identifier: BSD-3-Clause
# Install layout: GNU directories for the library, headers and tools, and
# Qt's own Designer plug-in folder, taken relative to Qt's prefix so that
# Designer finds the plug-in below any prefix given to QT_PLUGIN_PATH.
#
# The Qt 5 build keeps the plain names; the Qt 6 build carries the Qt major
# in every name that both builds would otherwise share in one prefix, as
# established Qt libraries do (libfoo-qt6.so, include/foo-qt6/, FooQt6).
# The Qt 5 build's CMake package is there under both KLNImage and
# KLNImageQt5, so that a project can ask for KLNImageQt${QT_MAJOR_VERSION}.
include(GNUInstallDirs)

if(QT_MAJOR_VERSION EQUAL 5)
    set(KLNIMAGE_NAME_SUFFIX "")
    set(KLNIMAGE_PACKAGE_NAMES KLNImage KLNImageQt5)
else()
    set(KLNIMAGE_NAME_SUFFIX -qt${QT_MAJOR_VERSION})
    set(KLNIMAGE_PACKAGE_NAMES KLNImageQt${QT_MAJOR_VERSION})
endif()
list(GET KLNIMAGE_PACKAGE_NAMES 0 KLNIMAGE_PACKAGE_NAME)
# klnimage / klnimage-qt6: library, header folder and pkg-config module.
set(KLNIMAGE_LIBRARY_NAME klnimage${KLNIMAGE_NAME_SUFFIX})
set(KLNIMAGE_VIEWER_NAME klnimage-view${KLNIMAGE_NAME_SUFFIX})

set(KLNIMAGE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/${KLNIMAGE_LIBRARY_NAME})

# What qmake reports for one of Qt 5's install paths (QT_INSTALL_PLUGINS,
# ...), or an empty string. Qt 6's CMake package states its paths itself.
function(klnimage_qmake_query out_var name)
    set(value "")
    if(TARGET Qt5::qmake)
        get_target_property(qmake Qt5::qmake IMPORTED_LOCATION)
        execute_process(COMMAND ${qmake} -query ${name}
            OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE failed ERROR_QUIET)
        if(failed)
            set(value "")
        endif()
    endif()
    set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

# One of Qt's install paths as an absolute path: BINS, PLUGINS, PREFIX, ...
# Qt 6 gives them relative to its prefix (QT6_INSTALL_PLUGINS, the values
# qtpaths6 reports), so Qt 6's are never asked of qmake.
function(klnimage_qt_path out_var name)
    if(QT_MAJOR_VERSION EQUAL 5)
        klnimage_qmake_query(value QT_INSTALL_${name})
    else()
        set(value "${QT6_INSTALL_${name}}")
        if(value AND NOT name STREQUAL PREFIX AND NOT IS_ABSOLUTE "${value}")
            set(value "${QT6_INSTALL_PREFIX}/${value}")
        endif()
    endif()
    set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

# Qt's plug-in folder relative to Qt's prefix; a plain lib/qtN/plugins when
# Qt cannot tell or the folder lies outside Qt's prefix.
function(klnimage_qt_plugin_dir out_var)
    set(plugin_dir ${CMAKE_INSTALL_LIBDIR}/qt${QT_MAJOR_VERSION}/plugins)
    klnimage_qt_path(qt_prefix PREFIX)
    klnimage_qt_path(qt_plugins PLUGINS)
    if(qt_prefix AND qt_plugins)
        file(RELATIVE_PATH relative ${qt_prefix} ${qt_plugins})
        if(relative AND NOT IS_ABSOLUTE "${relative}" AND NOT relative MATCHES "^\\.\\.")
            set(plugin_dir ${relative})
        endif()
    endif()
    set(${out_var} ${plugin_dir} PARENT_SCOPE)
endfunction()

if(NOT DEFINED KLNIMAGE_DESIGNER_PLUGIN_DIR)
    klnimage_qt_plugin_dir(qt_plugin_dir)
    set(default_designer_dir ${qt_plugin_dir}/designer)
endif()
set(KLNIMAGE_DESIGNER_PLUGIN_DIR "${default_designer_dir}" CACHE STRING
    "Folder for the Qt Designer plug-in, relative to the install prefix or absolute")

# Run path that lets target, installed into install_dir, find the installed
# widget library without LD_LIBRARY_PATH. Relative to $ORIGIN, so the prefix
# can be moved, unless one of the two folders was given as an absolute path.
function(klnimage_set_install_rpath target install_dir)
    if(IS_ABSOLUTE "${install_dir}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
        set(rpath ${CMAKE_INSTALL_FULL_LIBDIR})
    else()
        file(RELATIVE_PATH relative /${install_dir} /${CMAKE_INSTALL_LIBDIR})
        string(REGEX REPLACE "/$" "" relative "${relative}")
        set(rpath "$ORIGIN")
        if(relative)
            string(APPEND rpath "/${relative}")
        endif()
    endif()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
endfunction()
