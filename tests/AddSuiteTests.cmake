# SPDX-License-Identifier: MIT
# Run after a test executable is linked (see SuiteTests.cmake): writes OUTPUT,
# the ctest entries of EXECUTABLE's gtest suites.
#   cmake -D EXECUTABLE=... -D OUTPUT=... -D LABEL=... -D TESTS_PER_PROCESS=...
#         [-D FIXTURES_REQUIRED=...] [-D TIMEOUT=...] [-D ENVIRONMENT=A=1|B=2]
#         [-D WORKING_DIRECTORY=...] -P AddSuiteTests.cmake
cmake_minimum_required(VERSION 3.16)

execute_process(
  COMMAND "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()

# "Suite." (or "Prefix/Suite.  # TypeParam = ...") opens a suite; its tests
# follow indented ("  Name", "  Name/0  # GetParam() = ..."). Brackets and
# semicolons in parameter texts are of no interest here: only suite names are
# kept, and a count of their tests.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "[" "(" listing "${listing}")
string(REPLACE "]" ")" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ")
    if(suite STREQUAL "")
      message(FATAL_ERROR "${EXECUTABLE}: a test before any suite in its listing: '${line}'")
    endif()
    math(EXPR count_${suite_index} "${count_${suite_index}} + 1")
  elseif(line MATCHES "^([^ #]+)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(LENGTH suites suite_index)
    list(APPEND suites "${suite}")
    set(count_${suite_index} 0)
  endif()
  # Anything else is gtest_main's banner.
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${EXECUTABLE} lists no tests:\n${listing}")
endif()

string(REPLACE "|" ";" environment "${ENVIRONMENT}")
set(common WORKING_DIRECTORY "[==[${WORKING_DIRECTORY}]==]" LABELS "${LABEL}")
if(TIMEOUT)
  list(APPEND common TIMEOUT ${TIMEOUT})
endif()
if(FIXTURES_REQUIRED)
  list(APPEND common FIXTURES_REQUIRED "${FIXTURES_REQUIRED}")
endif()
# A process that runs no test passes in gtest; here it fails, so a suite
# that a filter or a shard misses never counts as passed.
list(APPEND common FAIL_REGULAR_EXPRESSION "[==[\\[==========\\] 0 tests from]==]")
list(JOIN common " " common)

set(script "")
set(index 0)
foreach(suite IN LISTS suites)
  set(count ${count_${index}})
  math(EXPR index "${index} + 1")
  math(EXPR shards "(${count} + ${TESTS_PER_PROCESS} - 1) / ${TESTS_PER_PROCESS}")
  foreach(shard RANGE 1 ${shards})
    set(name "${suite}")
    set(env ${environment})
    if(shards GREATER 1)
      set(name "${suite}:${shard}/${shards}")
      math(EXPR shard_index "${shard} - 1")
      list(APPEND env GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${shard_index})
    endif()
    string(APPEND script
      "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES ${common}")
    if(env)
      string(APPEND script " ENVIRONMENT [==[${env}]==]")
    endif()
    string(APPEND script ")\n")
  endforeach()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
