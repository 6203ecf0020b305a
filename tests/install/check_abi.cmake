# SPDX-License-Identifier: BSD-3-Clause
# The library's ABI against the baseline kept in abi/: libabigail's abidw
# writes the built library's ABI (as abi/klnimage.suppr trims it), and
# abidiff compares it with the baseline. Any change but an addition fails
# while the soname is the baseline's; a library whose soname was raised
# passes (its ABI starts anew: write its baseline). With WRITE_BASELINE=ON
# the built library's ABI becomes the baseline instead.
#   cmake -DABIDW=... -DABIDIFF=... -DLIBRARY=... -DBASELINE=... -DSUPPRESSIONS=...
#         -DOUT=... [-DWRITE_BASELINE=ON] -P check_abi.cmake
foreach(var ABIDW ABIDIFF LIBRARY BASELINE SUPPRESSIONS OUT)
    if(NOT ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

# No paths of the build machine, file names alone as locations, and no
# parameter names, so that the baseline reads the same from every tree.
execute_process(COMMAND ${ABIDW} --no-corpus-path --no-comp-dir-path --short-locs
        --no-parameter-names --suppressions ${SUPPRESSIONS} --out-file ${OUT} ${LIBRARY}
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "abidw could not read ${LIBRARY}: ${failed}")
endif()

if(WRITE_BASELINE)
    configure_file(${OUT} ${BASELINE} COPYONLY)
    message(STATUS "ABI baseline written: ${BASELINE}")
    return()
endif()

set(regenerate "./build.sh abi-baseline writes the baselines of both Qts anew")
if(NOT EXISTS ${BASELINE})
    message(FATAL_ERROR "No ABI baseline ${BASELINE}; ${regenerate}")
endif()

function(read_soname file out_var)
    file(STRINGS ${file} corpus LIMIT_COUNT 1 REGEX "<abi-corpus ")
    string(REGEX MATCH "soname='([^']*)'" ignored "${corpus}")
    set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
read_soname(${BASELINE} baseline_soname)
read_soname(${OUT} built_soname)
if(NOT baseline_soname STREQUAL built_soname)
    message(STATUS "The soname went from ${baseline_soname} to ${built_soname}: the ABI of "
        "${built_soname} starts here, and is checked once its baseline is written (${regenerate}).")
    return()
endif()

# Added functions and variables keep the ABI; any other change breaks it.
# abidiff's exit status is a bit set: 1 an error, 2 a usage error, 4 an
# ABI change, 8 a change known to be incompatible.
execute_process(COMMAND ${ABIDIFF} --no-added-syms ${BASELINE} ${OUT}
    RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT result MATCHES "^[0-9]+$")
    message(FATAL_ERROR "abidiff did not run: ${result}")
endif()
math(EXPR errors "${result} & 3")
math(EXPR changes "${result} & 12")
if(errors)
    message(FATAL_ERROR "abidiff could not compare ${BASELINE} with ${OUT} (${result}):\n${report}")
endif()
if(changes)
    message(FATAL_ERROR "The ABI of ${built_soname} changed against ${BASELINE}:\n${report}\n"
        "A released soname keeps its ABI: undo the change, or raise KLNIMAGE_SOVERSION in "
        "CMakeLists.txt (with the Debian package names) and say why in CHANGELOG.md. While the "
        "soname is not released yet, the change is its own: ${regenerate}.")
endif()
message(STATUS "ABI of ${built_soname}: as ${BASELINE}, or grown by additions alone")
