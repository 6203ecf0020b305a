# Install layout: GNU directories for the library, headers and tools, and
# Qt's own Designer plug-in folder, taken relative to Qt's prefix so that
# Designer finds the plug-in below any prefix given to QT_PLUGIN_PATH.
include(GNUInstallDirs)

set(KLNIMAGE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/klnimage)
set(KLNIMAGE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KLNImage)

# What qmake reports for one of Qt's install paths (QT_INSTALL_PLUGINS, ...),
# or an empty string.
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

# Qt's plug-in folder relative to Qt's prefix; a plain lib/qt5/plugins when
# qmake cannot tell or the folder lies outside Qt's prefix.
function(klnimage_qt_plugin_dir out_var)
    set(plugin_dir ${CMAKE_INSTALL_LIBDIR}/qt5/plugins)
    klnimage_qmake_query(qt_prefix QT_INSTALL_PREFIX)
    klnimage_qmake_query(qt_plugins QT_INSTALL_PLUGINS)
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
