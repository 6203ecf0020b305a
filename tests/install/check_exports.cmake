# SPDX-License-Identifier: BSD-3-Clause
# Fails unless every symbol that LIBRARY exports belongs to the public
# classes KLImage, KLNImage and the KLNImage* tool and source classes (their
# members, vtables, type information and thunks), besides the linker's own section markers.
#   cmake -DNM=nm -DLIBRARY=libklnimage.so -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(stray "")
set(public 0)
foreach(line IN LISTS lines)
    # "ADDRESS TYPE NAME", the name demangled.
    if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.*)$")
        continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    if(name MATCHES "^(_init|_fini|__bss_start|_edata|_end)$")
        continue()
    endif()
    if(name MATCHES "(^|[ :])(KLImage|KLNImage[A-Za-z]*)::"
       OR name MATCHES "^(vtable|typeinfo|typeinfo name) for (KLImage|KLNImage[A-Za-z]*)$")
        math(EXPR public "${public} + 1")
    else()
        string(APPEND stray "  ${name}\n")
    endif()
endforeach()
if(stray)
    message(FATAL_ERROR "${LIBRARY} exports symbols of no public class:\n${stray}")
endif()
if(public EQUAL 0)
    message(FATAL_ERROR "${LIBRARY} exports no symbol of KLImage or KLNImage")
endif()
