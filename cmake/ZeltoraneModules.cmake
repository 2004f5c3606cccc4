# Declares the project's module libraries, their test binaries and their benchmarks.
# Every module keeps its sources under Core/Source/<dir>, its tests under Core/Tests/<name>
# and its benchmarks under Core/Bench/<name>; all public includes are relative to Core/Source.

set(ZT_SOURCE_ROOT "${PROJECT_SOURCE_DIR}/Core/Source")
set(ZT_TESTS_ROOT "${PROJECT_SOURCE_DIR}/Core/Tests")
set(ZT_BENCH_ROOT "${PROJECT_SOURCE_DIR}/Core/Bench")

# Collects the .cpp files below the given folders, leaving out those below any excluded folder.
function(zt_collect_sources out_var root)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${root}/${dir}/*.cpp" "${root}/${dir}/*.cc")
    list(APPEND sources ${found})
  endforeach()
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${root}/${excluded}/")
  endforeach()
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()

function(zt_apply_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# zt_add_module(NAME <target> DIRS <folders under Core/Source> [EXCLUDE <folders>]
#               [DEPS <public dependencies>] [PRIVATE_DEPS <private dependencies>])
function(zt_add_module)
  cmake_parse_arguments(ARG "" "NAME" "DIRS;EXCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  zt_collect_sources(sources "${ZT_SOURCE_ROOT}" DIRS ${ARG_DIRS} EXCLUDE ${ARG_EXCLUDE})
  if(NOT sources)
    # A module of headers only.
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE "${ZT_SOURCE_ROOT}")
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC "${ZT_SOURCE_ROOT}")
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  zt_apply_warnings(${ARG_NAME})
endfunction()

# zt_add_module_tests(NAME <module> [DEPS <libraries>]): one GoogleTest binary <module>Tests
# from Core/Tests/<module>, discovered by ctest.
function(zt_add_module_tests)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  if(NOT ZELTORANE_BUILD_TESTS)
    return()
  endif()
  zt_collect_sources(sources "${ZT_TESTS_ROOT}" DIRS ${ARG_NAME})
  if(NOT sources)
    return()
  endif()
  set(target ${ARG_NAME}Tests)
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE "${ZT_TESTS_ROOT}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  zt_apply_warnings(${target})
  include(GoogleTest)
  # Tests find their data files through ZT_TESTS_ROOT at run time: a compile-time path would differ
  # between checkouts and keep the compiler cache from serving a fresh clone.
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${ARG_NAME} TIMEOUT 300
                                  ENVIRONMENT "ZT_TESTS_ROOT=${ZT_TESTS_ROOT}")
endfunction()

# zt_add_benchmark(NAME <module> [DEPS <libraries>]): one Google Benchmark binary <module>Bench
# from Core/Bench/<module>; built with the tree, never run by the tests.
function(zt_add_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  if(NOT ZELTORANE_BUILD_BENCHMARKS)
    return()
  endif()
  zt_collect_sources(sources "${ZT_BENCH_ROOT}" DIRS ${ARG_NAME})
  if(NOT sources)
    return()
  endif()
  set(target ${ARG_NAME}Bench)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  zt_apply_warnings(${target})
endfunction()
