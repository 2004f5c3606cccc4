# The configure test JobPoolFollowsTheMemory (cmake -DBUILD_DIR=<build> -P CheckJobPools.cmake):
# the heavy job pool that the generated Ninja files declare has the depth cmake/JobPools.cmake
# computed from the memory it recorded, that depth leaves a quarter of that memory free (or is
# the single job a build needs), and the heavy compilations are in the pool.
if(NOT BUILD_DIR)
  message(FATAL_ERROR "BUILD_DIR is not set")
endif()
include("${BUILD_DIR}/JobPools.cmake")
if(NOT EXISTS "${BUILD_DIR}/build.ninja")
  # Job pools are a Ninja feature; other generators ignore them.
  message(STATUS "Not a Ninja build: no job pool to check")
  return()
endif()

file(READ "${BUILD_DIR}/build.ninja" ninja)
if(EXISTS "${BUILD_DIR}/CMakeFiles/rules.ninja")
  file(READ "${BUILD_DIR}/CMakeFiles/rules.ninja" rules)
  string(APPEND ninja "\n${rules}")
endif()
string(REGEX MATCH "pool ${ZT_HEAVY_JOB_POOL}\n +depth = ([0-9]+)" declared "${ninja}")
if(NOT declared)
  message(FATAL_ERROR "The build files declare no pool ${ZT_HEAVY_JOB_POOL}")
endif()
set(depth ${CMAKE_MATCH_1})
if(NOT depth EQUAL ZT_HEAVY_JOBS)
  message(FATAL_ERROR "Pool ${ZT_HEAVY_JOB_POOL} has depth ${depth}, configured ${ZT_HEAVY_JOBS}")
endif()

if(ZT_HEAVY_JOBS_FROM STREQUAL "memory")
  math(EXPR expected "${ZT_AVAILABLE_MB} * 3 / 4 / ${ZT_HEAVY_JOB_MB}")
  if(expected LESS 1)
    set(expected 1)
  endif()
  if(NOT depth EQUAL expected)
    message(FATAL_ERROR "Depth ${depth}, but ${ZT_AVAILABLE_MB} MB available at "
                        "${ZT_HEAVY_JOB_MB} MB a job gives ${expected}")
  endif()
  math(EXPR held "${depth} * ${ZT_HEAVY_JOB_MB}")
  math(EXPR allowed "${ZT_AVAILABLE_MB} * 3 / 4")
  if(depth GREATER 1 AND held GREATER allowed)
    message(FATAL_ERROR "${depth} jobs of ${ZT_HEAVY_JOB_MB} MB hold ${held} MB, more than "
                        "three quarters of the ${ZT_AVAILABLE_MB} MB available")
  endif()
endif()

# Every unity batch of a test binary compiles in the pool.
string(REGEX MATCHALL "build [^\n]*Batches/[A-Za-z0-9_]+Tests_[0-9]+\\.cpp\\.o:[^\n]*\n( +[^\n]*\n)*"
       batches "${ninja}")
list(LENGTH batches batch_count)
if(batch_count EQUAL 0)
  message(FATAL_ERROR "No batch of a test binary found in build.ninja")
endif()
set(outside 0)
foreach(batch IN LISTS batches)
  if(NOT batch MATCHES "\n +pool = ${ZT_HEAVY_JOB_POOL}\n")
    math(EXPR outside "${outside} + 1")
    string(REGEX MATCH "Batches/[A-Za-z0-9_]+\\.cpp" name "${batch}")
    message(SEND_ERROR "${name} compiles outside pool ${ZT_HEAVY_JOB_POOL}")
  endif()
endforeach()
if(outside GREATER 0)
  message(FATAL_ERROR "${outside} of ${batch_count} test batches compile outside the pool")
endif()
message(STATUS "Pool ${ZT_HEAVY_JOB_POOL}: depth ${depth} (from ${ZT_HEAVY_JOBS_FROM}, "
               "${ZT_AVAILABLE_MB} MB available); ${batch_count} test batches in it")
