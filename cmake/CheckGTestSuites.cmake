# The configure test TestSuitesAreRegisteredOnePerSuite (cmake -DWORK_DIR=<folder> -P
# CheckGTestSuites.cmake): cmake/GTestSuites.cmake, given the listing of a stand-in test binary,
# registers one entry per suite that runs exactly that suite, with the suite's time-out, disables
# a suite with no enabled test, and fails without leaving a stale file when the listing fails.
if(NOT WORK_DIR)
  message(FATAL_ERROR "WORK_DIR is not set")
endif()
set(script "${CMAKE_CURRENT_LIST_DIR}/GTestSuites.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# What a GoogleTest binary prints for plain, typed, value-parameterised and disabled tests, after
# the line of its main().
set(listing [=[
Running main() from ./googletest/src/gtest_main.cc
PlainTest.
  First
  DISABLED_Second
Store/TypedTest/0.  # TypeParam = Lmdb<int; char>
  ReadsBack
Backends/PeerTest.
  LosesNothing/S3rver  # GetParam() = "s3"
  LosesNothing/Azurite  # GetParam() = "azure"
DISABLED_WholeTest.
  Anything
OnlyDisabledTest.
  DISABLED_Long
WideTest.
  A
  B
  C
  D
  E
  F
  G
  H
  I
  J
  K
  L
  M
  N
  O
  P
  Q
  R
  S
  T
  U
  V
  W
  X
  Y
  Z
  AA
  AB
  AC
  AD
  AE
  AF
]=])
file(WRITE "${WORK_DIR}/listing.txt" "${listing}")
set(binary "${WORK_DIR}/fake-tests")
file(WRITE "${binary}" "#!/bin/sh\n[ \"$1\" = --gtest_list_tests ] || exit 3\n"
                       "[ -n \"$FAIL_LISTING\" ] && { echo broken; exit 1; }\n"
                       "cat \"${WORK_DIR}/listing.txt\"\n")
file(CHMOD "${binary}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(ctest_file "${WORK_DIR}/suites.cmake")
set(arguments -DTEST_EXECUTABLE=${binary} -DCTEST_FILE=${ctest_file}
              -DWORKING_DIRECTORY=${WORK_DIR} -DLABEL=Fake -DTIMEOUT=300
              "-DENVIRONMENT=ZT_TESTS_ROOT=/a b")
execute_process(COMMAND "${CMAKE_COMMAND}" ${arguments} -P "${script}" RESULT_VARIABLE status
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The registration failed: ${errors}")
endif()

# Read the generated file back through stand-ins of the two commands it calls.
set(entries "")
function(add_test name executable filter)
  if(NOT executable STREQUAL binary)
    message(FATAL_ERROR "${name} runs ${executable}")
  endif()
  set(entries "${entries}|${name} ${filter}" PARENT_SCOPE)
endfunction()
function(set_tests_properties name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "WORKING_DIRECTORY;LABELS;TIMEOUT;ENVIRONMENT;DISABLED"
                        "PROPERTIES")
  set(properties_${name} "${ARG_LABELS} ${ARG_TIMEOUT} ${ARG_DISABLED} ${ARG_ENVIRONMENT}"
      PARENT_SCOPE)
endfunction()
include("${ctest_file}")

set(expected "|PlainTest --gtest_filter=PlainTest.*"
             "|Store/TypedTest/0 --gtest_filter=Store/TypedTest/0.*"
             "|Backends/PeerTest --gtest_filter=Backends/PeerTest.*"
             "|DISABLED_WholeTest --gtest_filter=DISABLED_WholeTest.*"
             "|OnlyDisabledTest --gtest_filter=OnlyDisabledTest.*"
             "|WideTest --gtest_filter=WideTest.*")
string(JOIN "" expected ${expected})
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "Entries:\n${entries}\nexpected:\n${expected}")
endif()
# A test may take the time-out, each further one a tenth of it, a suite at most four times it.
foreach(row "PlainTest|Fake 300  ZT_TESTS_ROOT=/a b"
            "Store/TypedTest/0|Fake 300  ZT_TESTS_ROOT=/a b"
            "Backends/PeerTest|Fake 330  ZT_TESTS_ROOT=/a b"
            "DISABLED_WholeTest|Fake 300 TRUE ZT_TESTS_ROOT=/a b"
            "OnlyDisabledTest|Fake 300 TRUE ZT_TESTS_ROOT=/a b"
            "WideTest|Fake 1200  ZT_TESTS_ROOT=/a b")
  string(FIND "${row}" "|" bar)
  string(SUBSTRING "${row}" 0 ${bar} name)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${row}" ${bar} -1 want)
  if(NOT "${properties_${name}}" STREQUAL "${want}")
    message(FATAL_ERROR "${name}: '${properties_${name}}', expected '${want}'")
  endif()
endforeach()

# A listing that fails fails the build step and takes the earlier file away.
set(ENV{FAIL_LISTING} 1)
execute_process(COMMAND "${CMAKE_COMMAND}" ${arguments} -P "${script}" RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE errors)
unset(ENV{FAIL_LISTING})
if(status EQUAL 0 OR NOT errors MATCHES "broken")
  message(FATAL_ERROR "A failed listing passed (${status}): ${errors}")
endif()
if(EXISTS "${ctest_file}")
  message(FATAL_ERROR "A failed listing left ${ctest_file}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
