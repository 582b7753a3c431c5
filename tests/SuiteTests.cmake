# SPDX-License-Identifier: MIT
# ctest entries per gtest suite: a test process costs about 35 ms before its
# first test (most of it the loader binding FFmpeg's libraries), more than
# most of our tests take, so the tests of one suite share a process. A suite
# of more than FFWRAPPER_TESTS_PER_PROCESS tests is split into as many gtest
# shards as that takes, so that one long suite does not hold up a parallel
# run: its entries are named "<Suite>:<k>/<n>". The gtest output names every
# test and every failure.
#
#   ffwrapper_add_suite_tests(<target> LABEL <label> ENVIRONMENT <VAR=value>...
#                             [FIXTURES_REQUIRED <fixture>] [TIMEOUT <seconds>])
#
# Like gtest_discover_tests, the list is taken from the executable after each
# link (--gtest_list_tests); until then ctest shows <target>_NOT_BUILT.

set(FFWRAPPER_TESTS_PER_PROCESS 8)
set(FFWRAPPER_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/AddSuiteTests.cmake)

function(ffwrapper_add_suite_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL;FIXTURES_REQUIRED;TIMEOUT" "ENVIRONMENT")
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(tests_file ${base}_suites.cmake)
  set(include_file ${base}_suites_include.cmake)
  # One argument per variable: lists cross the command line joined by "|".
  string(REPLACE ";" "|" environment "${arg_ENVIRONMENT}")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${tests_file}
    COMMAND ${CMAKE_COMMAND}
            -D "EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "OUTPUT=${tests_file}"
            -D "LABEL=${arg_LABEL}"
            -D "FIXTURES_REQUIRED=${arg_FIXTURES_REQUIRED}"
            -D "TIMEOUT=${arg_TIMEOUT}"
            -D "ENVIRONMENT=${environment}"
            -D "TESTS_PER_PROCESS=${FFWRAPPER_TESTS_PER_PROCESS}"
            -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
            -P ${FFWRAPPER_SUITE_TESTS_SCRIPT}
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS \"${tests_file}\")\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
