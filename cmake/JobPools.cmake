# A unity batch of test sources holds well over a gigabyte while it compiles, so a build that ran
# one of them per core could ask for more memory than the machine has, and the kernel would end
# compilers. The heavy compilations (every batched target's sources, see zt_add_batched_sources,
# and the extension module's link-time optimisation) run in one Ninja job pool whose depth comes
# from the memory available when the build is configured: three quarters of it, divided by what
# one heavy compilation is assumed to hold. The other build steps are not limited by it;
# ZELTORANE_JOBS (the --parallel of scripts/build.sh) still caps everything.
#
# -DZELTORANE_HEAVY_JOBS=<n> sets the depth instead; -DZELTORANE_HEAVY_JOB_MB=<mb> the assumed
# cost of one heavy compilation. The figures are written to <build>/JobPools.cmake, which the
# configure test JobPoolFollowsTheMemory reads back against the generated build file.
# 1600: the heaviest compilations measured (cache off, peak resident size, Release) hold 1509 to
# 1534 MB (FileSystemTests_2, _8 and _20, HubTests_0); the other test batches 1.0 to 1.5 GB, the
# library batches up to 1.3 GB. A source that alone holds most of a batch compiles on its own
# (ZT_COMPILE_ALONE in cmake/ZeltoraneModules.cmake), which keeps batches below this figure.
set(ZELTORANE_HEAVY_JOB_MB 1600 CACHE STRING
    "Memory in MB that one heavy compilation is assumed to hold, for sizing the heavy job pool")
set(ZELTORANE_HEAVY_JOBS "" CACHE STRING
    "Heavy compilations at once; empty: three quarters of the memory available at configure time, by ZELTORANE_HEAVY_JOB_MB")

set(ZT_HEAVY_JOB_POOL zt_heavy)
cmake_host_system_information(RESULT zt_available_mb QUERY AVAILABLE_PHYSICAL_MEMORY)
if(ZELTORANE_HEAVY_JOBS)
  set(zt_heavy_jobs ${ZELTORANE_HEAVY_JOBS})
  set(zt_heavy_jobs_from "ZELTORANE_HEAVY_JOBS")
else()
  math(EXPR zt_heavy_jobs "${zt_available_mb} * 3 / 4 / ${ZELTORANE_HEAVY_JOB_MB}")
  set(zt_heavy_jobs_from "memory")
endif()
# One at least, however little is free: the build goes on, slowly, rather than not at all.
if(zt_heavy_jobs LESS 1)
  set(zt_heavy_jobs 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS ${ZT_HEAVY_JOB_POOL}=${zt_heavy_jobs})
message(STATUS "Heavy compilations at once: ${zt_heavy_jobs} (${zt_available_mb} MB available, "
               "${ZELTORANE_HEAVY_JOB_MB} MB each, from ${zt_heavy_jobs_from})")
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/JobPools.cmake" CONTENT
     "# Written by cmake/JobPools.cmake at configure time.
set(ZT_HEAVY_JOB_POOL ${ZT_HEAVY_JOB_POOL})
set(ZT_HEAVY_JOBS ${zt_heavy_jobs})
set(ZT_HEAVY_JOBS_FROM ${zt_heavy_jobs_from})
set(ZT_AVAILABLE_MB ${zt_available_mb})
set(ZT_HEAVY_JOB_MB ${ZELTORANE_HEAVY_JOB_MB})
")

# Puts the target's compilations (kind COMPILE) or its link (LINK) into the heavy pool.
function(zt_use_heavy_job_pool target kind)
  set_property(TARGET ${target} PROPERTY JOB_POOL_${kind} ${ZT_HEAVY_JOB_POOL})
endfunction()
