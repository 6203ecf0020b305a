# SPDX-License-Identifier: BSD-3-Clause
# Runs the tests labelled memcheck of a finished build under valgrind's
# memcheck: those that run one of the project's own programs (every
# klnimage_add_test and the fuzz corpus replay), not the scripts that drive
# other tools. A test with a memory error or a definite or indirect leak
# fails. ./build.sh memcheck runs it as
#   ctest -S tests/memcheck.cmake -DSOURCE_DIR=<source> -DBUILD_DIR=<build>
# Each test's valgrind log lands in <build>/Testing/Temporary/.
set(CTEST_SOURCE_DIRECTORY "${SOURCE_DIR}")
set(CTEST_BINARY_DIRECTORY "${BUILD_DIR}")
set(CTEST_SITE "local")
set(CTEST_BUILD_NAME "memcheck")

find_program(CTEST_MEMORYCHECK_COMMAND valgrind REQUIRED)
set(CTEST_MEMORYCHECK_TYPE Valgrind)
set(CTEST_MEMORYCHECK_COMMAND_OPTIONS
    "--leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect --error-exitcode=99 --num-callers=40 --gen-suppressions=all")
set(CTEST_MEMORYCHECK_SUPPRESSIONS_FILE "${SOURCE_DIR}/tests/valgrind.supp")

# Valgrind slows painting down some fiftyfold: fewer random views there.
set(ENV{KLNIMAGE_DIFFERENTIAL_VIEWS} 200)

ctest_start(Experimental)
ctest_memcheck(INCLUDE_LABEL "^memcheck$" RETURN_VALUE failed DEFECT_COUNT defects
    PARALLEL_LEVEL 4)
if(failed OR defects)
    message(FATAL_ERROR "memcheck found ${defects} defect(s)")
endif()
message(STATUS "memcheck: no memory error and no definite or indirect leak")
