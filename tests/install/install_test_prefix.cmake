# SPDX-License-Identifier: BSD-3-Clause
# Installs the build into a fresh prefix for the tests that use it as an
# application or Designer would.
#   cmake -DBUILD_DIR=... -DPREFIX=... [-DCONFIG=...] -P install_test_prefix.cmake
foreach(var BUILD_DIR PREFIX)
    if(NOT ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE ${PREFIX})
set(config_args "")
if(CONFIG)
    set(config_args --config ${CONFIG})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} ${config_args}
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cmake --install into ${PREFIX} failed: ${failed}")
endif()
