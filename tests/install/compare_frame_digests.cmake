# SPDX-License-Identifier: BSD-3-Clause
# Runs two builds of klnimage_frame_digests (against Qt 5 and Qt 6) and fails
# unless they print the same digests for every scene.
#   cmake -DFIRST=... -DSECOND=... -DWORK_DIR=... -P compare_frame_digests.cmake
foreach(var FIRST SECOND WORK_DIR)
    if(NOT ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(program FIRST SECOND)
    execute_process(COMMAND ${${program}}
        OUTPUT_FILE ${WORK_DIR}/${program}.txt
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${${program}} failed: ${failed}")
    endif()
    file(STRINGS ${WORK_DIR}/${program}.txt ${program}_lines)
endforeach()
list(LENGTH FIRST_lines count)
if(count EQUAL 0)
    message(FATAL_ERROR "${FIRST} printed no scene")
endif()
if(NOT FIRST_lines STREQUAL SECOND_lines)
    execute_process(COMMAND diff ${WORK_DIR}/FIRST.txt ${WORK_DIR}/SECOND.txt)
    message(FATAL_ERROR "the frames differ between ${FIRST} and ${SECOND}")
endif()
message(STATUS "${count} scenes, the same frames from both builds")
