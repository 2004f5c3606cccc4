# Declares the project's module libraries, their test binaries and their benchmarks.
# Every module keeps its sources under Core/Source/<dir>, its tests in the folder of Core/Tests
# that mirrors it (Core/Tests/<dir>) and its benchmarks under Core/Bench/<name>; all public
# includes are relative to Core/Source, but a target sees only the headers of the targets it
# reaches through its links (see zt_declare_module_files).

set(ZT_SOURCE_ROOT "${PROJECT_SOURCE_DIR}/Core/Source")
set(ZT_TESTS_ROOT "${PROJECT_SOURCE_DIR}/Core/Tests")
set(ZT_BENCH_ROOT "${PROJECT_SOURCE_DIR}/Core/Bench")
# The headers each target exports, as links below <build>/ModuleHeaders/<target>.
set(ZT_HEADER_TREES "${PROJECT_BINARY_DIR}/ModuleHeaders")

# The module graph: which files of Core/Source each target owns, and what it links. A target
# owns the files below its folders (DIRS, relative to Core/Source), but for those below one of its
# EXCLUDE folders, and the FILES it names (absolute or relative to Core/Source; for a library of
# generated messages, the .proto files whose ".pb.h" headers it makes); where two targets' folders
# hold a file, the deeper folder's target owns it, and a named file beats a folder. At the end of
# the configure step the graph is written to <build>/ModuleGraph.txt, each target's links as
# CMake resolved them, for scripts/check-module-graph.py, which holds every include of Core/Source
# against it, and which then links each header into the folder of its owner below
# ZT_HEADER_TREES. That folder, not the source root, is the target's include folder (PUBLIC for a
# library, its interface for one of headers only, private for a program or module), so a source
# finds the headers of its own target and of those its links reach, and an include of any other
# fails to compile. Call it once the target exists.
function(zt_declare_module_files target)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;FILES" ${ARGN})
  set(record "module ${target}")
  foreach(dir IN LISTS ARG_DIRS)
    string(APPEND record "\ndir ${dir}")
  endforeach()
  foreach(dir IN LISTS ARG_EXCLUDE)
    string(APPEND record "\nexclude ${dir}")
  endforeach()
  foreach(file IN LISTS ARG_FILES)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY "${ZT_SOURCE_ROOT}" NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX ZT_SOURCE_ROOT "${path}" NORMALIZE inside)
    if(inside)
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${ZT_SOURCE_ROOT}")
      string(APPEND record "\nfile ${path}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZT_MODULE_GRAPH_RECORDS "${record}")
  set_property(GLOBAL APPEND PROPERTY ZT_MODULE_GRAPH_TARGETS ${target})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  elseif(type MATCHES "_LIBRARY$" AND NOT type STREQUAL "MODULE_LIBRARY")
    set(scope PUBLIC)
  else()
    set(scope PRIVATE)
  endif()
  target_include_directories(${target} ${scope} "${ZT_HEADER_TREES}/${target}")
endfunction()

# A header added to Core/Source needs a link in its owner's folder before anything can include it:
# this glob has the build configure again when the set of headers changes.
file(GLOB_RECURSE zt_source_headers CONFIGURE_DEPENDS "${ZT_SOURCE_ROOT}/*.h")

# Writes the graph once every target exists (deferred to the end of the top-level directory).
function(zt_write_module_graph)
  get_property(records GLOBAL PROPERTY ZT_MODULE_GRAPH_RECORDS)
  get_property(targets GLOBAL PROPERTY ZT_MODULE_GRAPH_TARGETS)
  set(text "# Written by cmake/ZeltoraneModules.cmake at configure time; read by scripts/check-module-graph.py.\n")
  foreach(record target IN ZIP_LISTS records targets)
    string(APPEND text "${record}\n")
    get_target_property(type ${target} TYPE)
    # What a target's own sources may include comes from everything it links; what a dependent
    # reaches through it, from its interface (a static library's private links appear there
    # wrapped in $<LINK_ONLY:...>, which brings the library to the link, not its headers). A
    # library of headers only links nothing of its own: its headers are compiled in its
    # dependents, which its interface gives, so that is what they may include.
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    set(links)
    if(type STREQUAL "INTERFACE_LIBRARY")
      if(interface)
        list(APPEND links ${interface})
      endif()
    else()
      get_target_property(own ${target} LINK_LIBRARIES)
      if(own)
        list(APPEND links ${own})
      endif()
    endif()
    foreach(link IN LISTS links)
      if(NOT link MATCHES "^\\$<")
        string(APPEND text "link ${link}\n")
      endif()
    endforeach()
    foreach(link IN LISTS interface)
      if(NOT link MATCHES "^\\$<")
        string(APPEND text "public ${link}\n")
      endif()
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/ModuleGraph.txt" CONTENT "${text}")
  execute_process(
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/scripts/check-module-graph.py"
            --graph "${PROJECT_BINARY_DIR}/ModuleGraph.txt" --source "${ZT_SOURCE_ROOT}"
            --stage-headers "${ZT_HEADER_TREES}"
    RESULT_VARIABLE staged ERROR_VARIABLE problems)
  if(NOT staged EQUAL 0)
    message(FATAL_ERROR "The module graph leaves headers without one owner:\n${problems}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL zt_write_module_graph)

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

# A sanitizer build turns off the warnings that GCC 12 gives falsely there and only there (GCC's
# manual warns that sanitizers raise the rate of false warnings); the plain build keeps them all.
# With the address sanitizer: -Wmaybe-uninitialized inside std::regex's own automaton
# (regex_automaton.h: moving a state reads its std::function member, which exists only for
# states of one kind and is moved only for those), and -Warray-bounds in the constructors of
# iterators with virtual bases (StageNullIterator), where the warning takes the base class's
# layout for the whole object's; the sanitizer's own checks see neither at run time. With the
# thread sanitizer: -Wtsan, which says that the sanitizer does not model the fences that Boost.Asio
# puts around its handler calls; Asio orders handlers through its own mutex, which the sanitizer
# does see, and no source of ours uses a fence.
# Clang gives none of these.
set(zt_sanitizer_warning_options)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND SANITIZE MATCHES "address")
  list(APPEND zt_sanitizer_warning_options -Wno-maybe-uninitialized -Wno-array-bounds)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND SANITIZE MATCHES "thread")
  list(APPEND zt_sanitizer_warning_options -Wno-tsan)
endif()

function(zt_apply_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra ${zt_sanitizer_warning_options})
endfunction()

# The test and benchmark binaries link with lld when scripts/install-deps.sh has installed it:
# it links a test binary in a fifth of the time of the default linker. The extension module
# keeps the default linker, which runs GCC's link-time optimisation that lld cannot.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld ZT_HAVE_LLD)
function(zt_use_fast_linker target)
  if(ZT_HAVE_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
endfunction()

# Unity build of the module libraries and their test binaries. Most of the compile time goes into
# parsing the same standard, Boost, Poco and GoogleTest headers again for every source, so the
# sources of a library or a test binary are compiled in batches: one generated file per batch
# includes ZELTORANE_UNITY_BATCH_SIZE sources.
# CMake's own unity build is not used because its generated files include the sources by absolute
# path, which gives every checkout its own compiler-cache entries; the files generated here
# include them by a path relative to the batch file, so a fresh clone of the same commit in
# another folder hits the cache.
#
# The sources of one batch share one translation unit, so what a source declares at file scope,
# in its anonymous namespace and through its using-directives too, is seen by the sources after it
# in the batch. A test source whose helpers, fixtures, constants or using-declarations could
# meet a neighbour's puts everything after its includes into a namespace named after the file:
#
#   // Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
#   namespace FooTestLocal {
#   using namespace MetaStoreTest;
#   namespace {
#   ... helpers, fixtures and tests as before ...
#   } // namespace
#   } // namespace FooTestLocal
#
# A source whose code already lives in a named namespace (namespace ConfigManagerTest { ... })
# needs nothing more. Two sources that both define, say, a Fixture or MakeKey() at file scope stop
# the build with a redefinition or ambiguity error that names both, so a new source that clashes
# fails loudly and gets the namespace above. A source that cannot share a translation unit at all
# (a macro it defines before an include, a header it needs alone) opts out in its module's
# CMakeLists.txt, anywhere in that file, with the reason next to it:
#
#   # Defines NDEBUG before including Foo.h to test the release form of its checks.
#   set_source_files_properties(Foo/Bar.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
#
# A source that opts out of the precompiled test header (SKIP_PRECOMPILE_HEADERS) is compiled
# on its own too, since its batch would include that header.
#
# -DZELTORANE_UNITY_BUILD=OFF compiles every source on its own, as a check that each source
# includes what it uses; -DZELTORANE_UNITY_BATCH_SIZE=1000 puts all sources of a target into one
# batch, as a check that no two of them clash whatever batches later additions shift them into.
option(ZELTORANE_UNITY_BUILD "Compile the module libraries and test binaries in batches of sources" ON)
# Measured on a clean build with the cache off, CPU seconds of the batches' compiles: test
# binaries 621 at 8 sources a batch, 481 at 16, 494 at 32 (whose largest batch alone took two
# minutes); module libraries 264 at 8, 218 at 16. A developer who edits one source and wants its
# batch back sooner can configure a smaller size.
set(ZELTORANE_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per batch of the unity build")
# A batch's memory grows with what its sources include and instantiate, not with their count.
# Measured with the cache off (peak resident size of one batch's compile, Release): library
# batches of 16 held up to 1348 MB (FileSystem), test batches of 16 up to 2211 MB
# (FileSystemTests; AuditTests 1833, AuthV6Tests 1614, HubTests 1452, ZeltoTests 1088), and the
# heaviest eight test sources (the chain end-to-end tests) 1523 MB. A target whose batches hold
# more than 1.5 GB at the default size sets a smaller one next to its figures, in its module's
# CMakeLists.txt (a divisor of 16 keeps every pair of sources that shares a batch one that
# shared a batch before, so that no new clash can appear):
#   set_property(TARGET FooTests PROPERTY ZT_UNITY_BATCH_SIZE 8)
# A target whose batches are light sets a larger one, a multiple of 16, so that fewer batches
# parse the headers their sources share: each of its batches holds whole batches of 16, and a
# clash between sources that meet there for the first time stops the build as above and is fixed
# the same way (the one-batch check above compiles those pairs together too). The sizes measured
# under Clang, whose batches hold less than GCC's, go through zt_clang_unity_batch_size.
# It applies while ZELTORANE_UNITY_BATCH_SIZE keeps its default of 16; a size given on the
# command line applies to every target, so that the one-batch check above still holds.
# A single source can hold most of that alone: what it instantiates (a test that sends every
# call of a wide actor interface instantiates a message type and a send for each), not what it
# includes. Such a source, measured near 1 GB alone, compiles on its own, next to its figure:
#   set_source_files_properties(Foo/BarTest.cpp PROPERTIES ZT_COMPILE_ALONE ON)
# It keeps its place in the batch count, so that the others keep the neighbours they had and no
# new clash can appear; like the target property it applies only at the default size, so that
# the one-batch check includes it.
# Sets the batch size of the named targets that exist (a test binary is not built in every
# configuration) when the compiler is Clang.
function(zt_clang_unity_batch_size size)
  zt_set_clang_target_property(ZT_UNITY_BATCH_SIZE ${size} ${ARGN})
endfunction()
# Sets a property of the named targets that exist when the compiler is Clang.
function(zt_set_clang_target_property property value)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    foreach(target IN LISTS ARGN)
      if(TARGET ${target})
        set_property(TARGET ${target} PROPERTY ${property} ${value})
      endif()
    endforeach()
  endif()
endfunction()
# Batches by weight: a target that sets ZT_UNITY_BATCH_KB fills each batch with sources up to that
# many kilobytes of source text, in place of a fixed count. Under Clang a test source's text
# predicts what its batch costs in most test binaries (BlockStoreTests: correlation 0.86 with a
# batch's memory, 0.82 with its CPU time; figures in the modules' CMakeLists.txt): a target of light
# sources then compiles in fewer batches, one with a few heavy sources in smaller
# ones, and every batch stays near the memory its budget was measured at. Set in kilobytes of the
# sources' files, as measured, with the batches' peak memory next to it:
#   zt_clang_unity_batch_kb(300 FooTests)
# A batch ends where the next source would take it over the budget, or, once it holds seven
# eighths of it, after a source whose path (relative to the source root, so the same in every
# checkout) hashes to an even first digit; it does not end while the rest of the target's sources
# fit in it, so that no small batch is left at the end. Those limits hang on the sources
# themselves, not on their count or on the sum of everything before them: a source added, removed
# or grown changes its own batch (which compiles again anyway), seldom the next and sometimes the
# last, while every other batch keeps its sources and its compiler-cache entries (a source added
# near the start of BlockStoreTests changed its first batch alone, and of FileSystemTests 1 of its
# 11 batches, where cut at every 24th source it changed 9 of 10). A target whose sources' size does not predict what they cost counts
# them instead, with the same limits, up to ZT_UNITY_BATCH_SOURCES a batch:
#   zt_clang_unity_batch_sources(24 FooTests)
# A clash between two sources that now meet stops the build as above and is fixed the same way.
# Like ZT_UNITY_BATCH_SIZE both apply while ZELTORANE_UNITY_BATCH_SIZE keeps its default, so that
# the one-batch check still holds; the sizes are read when the build is configured.
# Set the batch budget in kilobytes, or in sources, of the named targets that exist when the
# compiler is Clang.
function(zt_clang_unity_batch_kb kilobytes)
  zt_set_clang_target_property(ZT_UNITY_BATCH_KB ${kilobytes} ${ARGN})
endfunction()
function(zt_clang_unity_batch_sources count)
  zt_set_clang_target_property(ZT_UNITY_BATCH_SOURCES ${count} ${ARGN})
endfunction()
# Sources that had to compile alone and no longer need to go into batches of their own, after the
# target's other batches, so that those keep the neighbours they had: the sources of one group
# (the property's value) meet only each other, which is all that needs checking. At the default
# size only; at any other (the one-batch check too) they compile alone, as they did before:
#   set_source_files_properties(Foo/BarRest.cpp Foo/BazRest.cpp PROPERTIES ZT_BATCH_APART Routes)

# What a source weighs for a budget of ZT_UNITY_BATCH_KB: its size in whole kilobytes, so that a
# small edit seldom moves a batch's limit; one for a budget of ZT_UNITY_BATCH_SOURCES.
function(zt_batch_weight out_var source)
  if(batch_by_count)
    set(${out_var} 1 PARENT_SCOPE)
    return()
  endif()
  file(SIZE "${source}" bytes)
  math(EXPR kilobytes "(${bytes} + 1023) / 1024")
  set(${out_var} ${kilobytes} PARENT_SCOPE)
endfunction()

# Whether a batch filled by weight may end after the source: true for about half of the paths.
function(zt_batch_may_end out_var source)
  file(RELATIVE_PATH name "${PROJECT_SOURCE_DIR}" "${source}")
  string(MD5 hash "${name}")
  string(SUBSTRING "${hash}" 0 1 digit)
  if(digit MATCHES "[02468ace]")
    set(${out_var} TRUE PARENT_SCOPE)
  else()
    set(${out_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Writes the batch files of the sources in order into ${batch_dir}, numbered on from ${index};
# appends them to ${batch_files} and the heavy sources to ${heavy}. Batches hold ${batch_size}
# sources, or, when ${batch_kb} is set, as many as its budget takes (see ZT_UNITY_BATCH_KB). A
# macro: it works on the variables of zt_add_batched_sources.
macro(zt_write_batches)
  set(zt_batch_sources ${ARGN})
  list(LENGTH zt_batch_sources count)
  set(position 0)
  set(load 0)
  set(left 0)
  if(batch_kb)
    foreach(source IN LISTS zt_batch_sources)
      zt_batch_weight(weight "${source}")
      math(EXPR left "${left} + ${weight}")
    endforeach()
  endif()
  foreach(source IN LISTS zt_batch_sources)
    # A heavy source keeps its place in the count, so that every other source keeps the
    # neighbours it had, and compiles on its own.
    get_source_file_property(compile_alone "${source}" ZT_COMPILE_ALONE)
    if(compile_alone AND ZELTORANE_UNITY_BATCH_SIZE EQUAL 16)
      list(APPEND heavy "${source}")
    else()
      file(RELATIVE_PATH relative "${batch_dir}" "${source}")
      string(APPEND content "#include \"${relative}\"\n")
    endif()
    math(EXPR position "${position} + 1")
    math(EXPR remaining "${count} - ${position}")
    set(full FALSE)
    if(batch_kb)
      # A heavy source counts too, so that its neighbours keep their batches.
      zt_batch_weight(weight "${source}")
      math(EXPR load "${load} + ${weight}")
      math(EXPR left "${left} - ${weight}")
      math(EXPR with_rest "${load} + ${left}")
      if(remaining GREATER 0 AND with_rest GREATER batch_kb)
        list(GET zt_batch_sources ${position} next)
        zt_batch_weight(next_weight "${next}")
        zt_batch_may_end(may_end "${source}")
        math(EXPR with_next "${load} + ${next_weight}")
        math(EXPR filled "${load} * 8")
        math(EXPR seven_eighths "${batch_kb} * 7")
        if(with_next GREATER batch_kb OR (may_end AND filled GREATER_EQUAL seven_eighths))
          set(full TRUE)
        endif()
      endif()
    else()
      math(EXPR filled "${position} % ${batch_size}")
      if(filled EQUAL 0)
        set(full TRUE)
      endif()
    endif()
    if((full OR remaining EQUAL 0) AND content STREQUAL "")
      # Every source of this batch is heavy: no batch file.
      math(EXPR index "${index} + 1")
      set(load 0)
    elseif(full OR remaining EQUAL 0)
      set(batch_file "${batch_dir}/${target}_${index}.cpp")
      # Rewritten only when it changes, so that reconfiguring does not rebuild the batches.
      file(CONFIGURE OUTPUT "${batch_file}"
           CONTENT "// Generated by cmake/ZeltoraneModules.cmake: sources of ${target} compiled as one unit.\n${content}")
      list(APPEND batch_files "${batch_file}")
      math(EXPR index "${index} + 1")
      set(content "")
      set(load 0)
    endif()
  endforeach()
endmacro()

# Adds the sources to the target, in batches when the unity build is on, and sets <units_var> to
# the number of translation units the target compiles and <units_var>_sources to their files. Runs at the end of the folder's
# CMakeLists.txt (see zt_add_module) so that opt-outs written after the target count.
function(zt_add_batched_sources target units_var)
  set(sources ${ARGN})
  if(NOT ZELTORANE_UNITY_BUILD OR ZELTORANE_UNITY_BATCH_SIZE LESS 2)
    target_sources(${target} PRIVATE ${sources})
    list(LENGTH sources units)
    set(${units_var} ${units} PARENT_SCOPE)
    set(${units_var}_sources ${sources} PARENT_SCOPE)
    return()
  endif()
  set(batch_size ${ZELTORANE_UNITY_BATCH_SIZE})
  get_target_property(measured_size ${target} ZT_UNITY_BATCH_SIZE)
  if(measured_size AND ZELTORANE_UNITY_BATCH_SIZE EQUAL 16)
    set(batch_size ${measured_size})
  endif()
  set(batch_kb)
  set(batch_by_count FALSE)
  get_target_property(measured_kb ${target} ZT_UNITY_BATCH_KB)
  get_target_property(measured_count ${target} ZT_UNITY_BATCH_SOURCES)
  if(measured_count AND ZELTORANE_UNITY_BATCH_SIZE EQUAL 16)
    set(batch_kb ${measured_count})
    set(batch_by_count TRUE)
  elseif(measured_kb AND ZELTORANE_UNITY_BATCH_SIZE EQUAL 16)
    set(batch_kb ${measured_kb})
  endif()
  set(batch_dir "${CMAKE_CURRENT_BINARY_DIR}/Batches")
  set(alone)
  set(batched)
  foreach(source IN LISTS sources)
    get_source_file_property(skip "${source}" SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(skip_pch "${source}" SKIP_PRECOMPILE_HEADERS)
    if(skip OR skip_pch)
      list(APPEND alone "${source}")
    else()
      list(APPEND batched "${source}")
    endif()
  endforeach()
  set(apart)
  set(apart_groups)
  set(apart_alone)
  foreach(source IN LISTS batched)
    get_source_file_property(batch_apart "${source}" ZT_BATCH_APART)
    if(batch_apart AND ZELTORANE_UNITY_BATCH_SIZE EQUAL 16)
      list(APPEND apart "${source}")
      string(MAKE_C_IDENTIFIER "${batch_apart}" group)
      list(APPEND apart_groups ${group})
      list(APPEND apart_${group} "${source}")
    elseif(batch_apart)
      # At any other size they compile alone, as they did before they were grouped: only their
      # group was checked.
      list(APPEND apart_alone "${source}")
    endif()
  endforeach()
  if(apart)
    list(REMOVE_ITEM batched ${apart})
    list(REMOVE_DUPLICATES apart_groups)
  endif()
  if(apart_alone)
    list(REMOVE_ITEM batched ${apart_alone})
    list(APPEND alone ${apart_alone})
  endif()
  set(batch_files)
  set(index 0)
  set(content "")
  set(heavy)
  zt_write_batches(${batched})
  foreach(group IN LISTS apart_groups)
    zt_write_batches(${apart_${group}})
  endforeach()
  list(APPEND batched ${apart})
  if(heavy)
    list(REMOVE_ITEM batched ${heavy})
    list(APPEND alone ${heavy})
  endif()
  # The sources stay in the target for editors and tools, and are compiled through their batch.
  set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
  # A batch is one translation unit, so a test deriving from a fixture in its source's anonymous
  # namespace is as local as compiled alone; GCC warns only because the fixture is defined in an
  # included file.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${batch_files} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  endif()
  target_sources(${target} PRIVATE ${batch_files} ${batched} ${alone})
  zt_use_heavy_job_pool(${target} COMPILE)
  list(LENGTH batch_files batch_count)
  list(LENGTH alone alone_count)
  math(EXPR units "${batch_count} + ${alone_count}")
  zt_offer_shared_precompiled_header(${target} ${batch_files} ${alone})
  set(${units_var} ${units} PARENT_SCOPE)
  set(${units_var}_sources ${batch_files} ${alone} PARENT_SCOPE)
endfunction()

# zt_add_module(NAME <target> DIRS <folders under Core/Source> [EXCLUDE <folders>]
#               [SOURCES <more source files>] [HEADERS <headers it owns outside its folders>]
#               [DEPS <public dependencies>] [PRIVATE_DEPS <private dependencies>])
# HEADERS names headers (relative to Core/Source) that the target owns where they lie, in a folder
# of another target's: a header-only target of interfaces and records that a lower module needs of
# a higher one, kept beside the code that implements them.
function(zt_add_module)
  cmake_parse_arguments(ARG "" "NAME" "DIRS;EXCLUDE;SOURCES;HEADERS;DEPS;PRIVATE_DEPS" ${ARGN})
  zt_collect_sources(sources "${ZT_SOURCE_ROOT}" DIRS ${ARG_DIRS} EXCLUDE ${ARG_EXCLUDE})
  list(APPEND sources ${ARG_SOURCES})
  if(NOT sources)
    # A module of headers only.
    add_library(${ARG_NAME} INTERFACE)
    zt_declare_module_files(${ARG_NAME} DIRS ${ARG_DIRS} EXCLUDE ${ARG_EXCLUDE}
                            FILES ${ARG_HEADERS})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${ARG_NAME} STATIC)
  zt_declare_module_files(${ARG_NAME} DIRS ${ARG_DIRS} EXCLUDE ${ARG_EXCLUDE}
                          FILES ${ARG_SOURCES} ${ARG_HEADERS})
  cmake_language(EVAL CODE "
    cmake_language(DEFER CALL zt_add_module_sources [[${ARG_NAME}]] [[${sources}]])")
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  zt_apply_warnings(${ARG_NAME})
endfunction()

# GoogleTest and GoogleMock, with the standard headers they pull in, cost more to parse than most
# test sources themselves, so a test binary parses them once into a precompiled header that every
# one of its translation units loads first. Loading that header still costs a good part of parsing
# it, so binaries of fewer than ZT_PCH_MIN_SOURCES translation units (batches and sources compiled
# alone) compile without it. A test source that must see them otherwise (a macro it defines before
# including them) opts out with the reason next to it, in its module's CMakeLists.txt:
#   set_source_files_properties(<path> PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
# A test binary whose batches share heavier headers than the framework's (measured under Clang: what
# its units spend parsing them) names them, with its figures, in its module's CMakeLists.txt; so
# does a module library, whose precompiled header holds those alone (zt_add_module_sources):
#   set_property(TARGET FooTests PROPERTY ZT_PRECOMPILED_HEADERS "Foo/Bar.h" <boost/asio.hpp>)
# Those join the precompiled header of the unity build only: a batch then sees a header that none
# of its sources includes, which could hide a missing include, so the check that compiles every
# source on its own (-DZELTORANE_UNITY_BUILD=OFF) precompiles the framework's headers alone, which
# every test source includes. -DZELTORANE_PRECOMPILED_HEADERS=OFF compiles every test source
# without any.
#
# Under GCC, CMake's own precompiled headers, which scripts/build.sh tells the compiler cache to
# accept. Under Clang a precompiled header names the files it was made from, and CMake's form
# names them, its own prefix header among them, by absolute paths: the compiler cache, shared by
# every checkout, would hand one checkout's header to another, where the files it names are
# another folder's (a source that includes one of them again redefines what it declares) or gone
# (the header is refused as corrupt). So the header is made here, by a compile of its own that
# names no path of the checkout: the compiler cache hands it the source root's paths relative to
# the build folder, and -working-directory=/proc/self/cwd makes the compiler write them below
# /proc/self/cwd, the folder every step runs in, whichever checkout that is. Its bytes are the same
# in every checkout of a commit, so the units that load it (by a path relative to the build
# folder) hit the cache across checkouts as they do without it; with -fno-pch-timestamp the files
# it names are checked by size, not by the time of their checkout. Ninja rebuilds the header when
# a file it was made from changes (its dependency file), and the cache keys each unit by the
# header's content, so no unit compiles against a stale one. A unit's dependency file names the
# header's files below /proc/self/cwd too: cmake/PrecompiledDepfile.sh, the units' launcher, makes
# them relative to the build folder again.
option(ZELTORANE_PRECOMPILED_HEADERS "Precompile the headers that test sources (and under Clang some libraries) share" ON)
# Measured under GCC; under Clang, whose header also holds the instantiations, a binary of three
# units already gains (cache off, CPU seconds: BlockStoreTests 142 -> 129, ObjectStoreTests 94 ->
# 84, MetadataTests 98 -> 91, all test binaries 1752 -> 1695).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(ZT_PCH_MIN_SOURCES 3)
else()
  set(ZT_PCH_MIN_SOURCES 8)
endif()
function(zt_precompile_test_headers target unit_count units)
  if(NOT ZELTORANE_PRECOMPILED_HEADERS OR unit_count LESS ZT_PCH_MIN_SOURCES)
    return()
  endif()
  set(headers <gmock/gmock.h> <gtest/gtest.h>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_precompile_headers(${target} PRIVATE ${headers})
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The shared headers were measured under Clang only.
    get_target_property(shared ${target} ZT_PRECOMPILED_HEADERS)
    if(shared AND ZELTORANE_UNITY_BUILD AND NOT ZELTORANE_UNITY_BATCH_SIZE LESS 2)
      list(APPEND headers ${shared})
    endif()
    zt_add_clang_precompiled_header(${target} "${units}" ${headers})
  endif()
endfunction()

# Makes the precompiled header of the given headers and has the units (a target's batches and the
# sources it compiles on its own) load it, but for those that opt out.
function(zt_add_clang_precompiled_header target units)
  set_property(TARGET ${target} PROPERTY ZT_OWN_PRECOMPILED_HEADER ON)
  get_target_property(codegen ${target} ZT_PCH_CODEGEN)
  set(header_options -xc++-header -working-directory=/proc/self/cwd -Xclang -fno-pch-timestamp
                     -fpch-instantiate-templates)
  if(codegen)
    list(APPEND header_options -fpch-codegen)
  endif()
  zt_add_precompiled_header_maker(${target} ${target}
      "the headers ${target}'s units load precompiled." "${header_options}" made ${ARGN})
  set(loading)
  foreach(source IN LISTS units)
    get_source_file_property(skip "${source}" SKIP_PRECOMPILE_HEADERS)
    if(NOT skip)
      list(APPEND loading "${source}")
    endif()
  endforeach()
  zt_load_precompiled_header(${target} "${made}" "${made_from_build}" ${loading})
  get_target_property(type ${target} TYPE)
  # A target whose module sets ZT_PCH_CODEGEN, next to its figures, makes its header with
  # -fpch-codegen: a unit that loads it then leaves the header's inline functions and the
  # instantiations it holds to one object, where they are defined once for the whole target. At
  # -O0, where nothing is inlined, every unit compiled all it used of them before; that pays where
  # the units save more than the object costs, which defines all of them, the unused too (about
  # 10 CPU seconds for a test binary's header, most of it GoogleTest's and GoogleMock's; measured
  # with the cache off, CPU seconds of a binary's compiles, before -> after, two runs each:
  # FileSystemTests 430, 343 -> 353, 320; BlockStoreTests 98, 86 -> 110, 118; ObjectStoreTests
  # 50, 56 -> 55, 57; CommonTests 60, 53 -> 52, 57). At -O2 a unit still compiles the inline
  # functions it calls, to inline them, and saves nothing (the libraries, one run before, then
  # after: FileSystem 220 -> 236, 269; BlockStore 72 -> 65; KeyStore 17 -> 23; MetaStore 23 -> 27;
  # Metadata 39 -> 60).
  #   set_property(TARGET FooTests PROPERTY ZT_PCH_CODEGEN ON)
  # That object is the target's unit below, which loads the header like the others and, with
  # -building-pch-with-obj, defines all of it. Clang's own way, compiling the header file itself
  # (clang -c <header>.pch), is not taken: the compiler cache leaves a compile of a .pch input to
  # the compiler, so every checkout would run it again, and Clang 16 compiling a header that way
  # does not know std::initializer_list when it instantiates a template there (a braced list for
  # a constructor that takes one, as in the callable actors' interface tables, finds no
  # constructor), which a unit that loads the header does.
  if(codegen)
    set(emitter "${CMAKE_CURRENT_BINARY_DIR}/Precompiled/${target}Inline.cpp")
    file(CONFIGURE OUTPUT "${emitter}" CONTENT
         "// Generated by cmake/ZeltoraneModules.cmake: compiled with ${target}'s precompiled header, it defines the header's inline code for the whole target.\n")
    target_sources(${target} PRIVATE "${emitter}")
    set_source_files_properties("${emitter}" PROPERTIES
        COMPILE_OPTIONS "-include-pch;${made_from_build};-Xclang;-fno-pch-timestamp;-Xclang;-building-pch-with-obj"
        OBJECT_DEPENDS "${made}")
    # That object defines every inline function of the headers, those no unit calls too, and some
    # of those call functions that no library of the target defines (GoogleTest declares printers
    # of char8_t strings under C++20 that Debian's library, built for an older standard, lacks):
    # the linker drops what nothing calls, so that what is left refers only to what exists.
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE LINKER:--gc-sections)
    endif()
  endif()
endfunction()

# Precompiled headers shared across targets. A target of fewer than ZT_PCH_MIN_SOURCES units
# (most module libraries, test binaries and test-support libraries, every benchmark) makes no
# header of its own, and each of its units parsed the standard headers, GoogleTest or Google
# Benchmark and Common's logger and buffers from source. Clang loads a precompiled header only into
# a unit compiled with what it was made with (optimisation level, -fPIC or -fPIE, visibility,
# sanitizers) and, silently, takes one made with other definitions (a macro the header was made
# with and the unit lacks stays defined), so the units are grouped by flavour: the compile options
# and definitions of the target and of everything it links, which are what its compile line is
# made of. Each flavour that holds at least ZT_PCH_MIN_SOURCES units makes one header, compiled
# like its first target's units (the maker, as for a target's own header above), that every unit
# of every target of that flavour loads. What it holds is what each of those units may include
# under the module rule, by what the flavour's targets link: the standard headers every unit
# includes, GoogleTest and GoogleMock for those that link them, Google Benchmark for the
# benchmarks, and Common's and Actors' heaviest headers for those that link Common or Actors (each
# its own flavour, so that a target that does not link a module never sees its headers). Like
# ZT_PRECOMPILED_HEADERS, in the unity build only: the check that compiles every source on its own
# (-DZELTORANE_UNITY_BUILD=OFF) sees only what a source includes. A target with a header of its
# own and a source that opts out (SKIP_PRECOMPILE_HEADERS) or sets definitions or options of its
# own keep out. -DZELTORANE_PRECOMPILED_HEADERS=OFF makes none; under GCC there are none.
#
# Measured with the cache off, CPU seconds on a loaded machine (load 20 to 30). The units of four
# flavours (30 of them: test batches at -O0, benchmarks, libraries), each compiled with every
# header in turn so that the four compiles of a unit ran together: no shared header 321; the
# standard headers with GoogleTest or Google Benchmark 277; with Common's logger, exception wrapper
# and buffers too 278; with ActorSystem.h and ActorBuilder.h too 276. Those two tiers paid nothing
# alone; with Boost.Asio's TCP socket, Boost.Filesystem's path, Poco's Var and the actors' query
# and callable-actor headers added, 17 of those units took 172 where they took 186 without them
# (paired the same way), so the tiers hold those. A header costs 2 to 6 seconds and 250 to 370 MB
# to make (and the most memory of any step here is still a test batch's, 1.1 GB). Whole clean
# builds, before -> after, the two run together (all compiles; the 118 units that load one of the
# 11 shared headers, plus the headers): with the tiers of three and two headers 2460 -> 2325, 1455
# -> 1275 + 33; with the tiers as here 2247 -> 2042, 1378 -> 1091 + 67. The flavours of 9 to 30
# units saved 5 to 100 each; those of 3 to 6 units about broke even (13 saved over both runs).
set(ZT_SHARED_PCH_STANDARD <algorithm> <chrono> <filesystem> <functional> <memory> <ostream>
                           <string> <unordered_map> <vector>)
set(ZT_SHARED_PCH_TEST <gmock/gmock.h> <gtest/gtest.h>)
set(ZT_SHARED_PCH_BENCH <benchmark/benchmark.h>)
set(ZT_SHARED_PCH_COMMON "Common/Log/Logger.h" "Common/BasicTypes/ExceptionWrapper.h"
                         "Common/Buffers/MemRange.h" <boost/filesystem/path.hpp>
                         <Poco/Dynamic/Var.h> <boost/asio/ip/tcp.hpp>)
set(ZT_SHARED_PCH_ACTORS "Actors/ActorSystem.h" "Actors/ActorBuilder.h" "Actors/ExternalQuery.h"
                         "Actors/CallableActor.h")

# Called for every batched target: records it and its units for the shared headers, which are
# made once the whole tree is declared.
function(zt_offer_shared_precompiled_header target)
  if(NOT ZELTORANE_PRECOMPILED_HEADERS OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
     OR NOT ZELTORANE_UNITY_BUILD OR ZELTORANE_UNITY_BATCH_SIZE LESS 2)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY ZT_SHARED_PCH_UNITS ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ZT_SHARED_PCH_TARGETS ${target})
endfunction()

# Sets <out_key> to the flavour of the target's units (its own and every linked target's compile
# options and definitions, with the tiers it links) and <out_tiers> to those tiers.
function(zt_compile_flavour target out_key out_tiers)
  set(key)
  foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS TYPE POSITION_INDEPENDENT_CODE
                   CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN INTERPROCEDURAL_OPTIMIZATION
                   CXX_STANDARD CXX_EXTENSIONS)
    get_target_property(value ${target} ${property})
    list(APPEND key "${property}=${value}")
  endforeach()
  get_target_property(folder ${target} SOURCE_DIR)
  get_property(value DIRECTORY "${folder}" PROPERTY COMPILE_DEFINITIONS)
  list(APPEND key "DIRECTORY=${value}")
  # What the linked targets pass on: all of their interface, through every library that passes
  # its own links on ($<LINK_ONLY:...> passes the link only).
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue)
  endif()
  set(seen)
  set(passed)
  while(queue)
    list(POP_FRONT queue library)
    if(library MATCHES "^::@" OR library MATCHES "^\\$<LINK_ONLY:" OR library IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${library}")
    if(NOT TARGET "${library}")
      # A library file, a linker flag or an expression: part of the flavour as written.
      list(APPEND passed "LINK=${library}")
      continue()
    endif()
    get_target_property(aliased "${library}" ALIASED_TARGET)
    if(aliased)
      list(APPEND queue "${aliased}")
      continue()
    endif()
    foreach(property INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS
                     INTERFACE_POSITION_INDEPENDENT_CODE INTERFACE_COMPILE_FEATURES)
      get_target_property(value "${library}" ${property})
      if(value)
        list(APPEND passed "${property}=${value}")
      endif()
    endforeach()
    get_target_property(links "${library}" INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND queue ${links})
    endif()
  endwhile()
  list(REMOVE_DUPLICATES passed)
  list(SORT passed)
  set(tiers)
  if("GTest::gtest" IN_LIST seen OR "GTest::gmock" IN_LIST seen)
    list(APPEND tiers TEST)
  endif()
  if("benchmark::benchmark" IN_LIST seen)
    list(APPEND tiers BENCH)
  endif()
  if("Common" IN_LIST seen)
    list(APPEND tiers COMMON)
  endif()
  if("Actors" IN_LIST seen)
    list(APPEND tiers ACTORS)
  endif()
  string(JOIN "\n" flavour ${key} ${passed} "TIERS=${tiers}")
  set(${out_key} "${flavour}" PARENT_SCOPE)
  set(${out_tiers} ${tiers} PARENT_SCOPE)
endfunction()

# Groups the recorded targets by flavour and makes each flavour's header. Runs at the end of the
# top folder's CMakeLists.txt, when every target has its sources and its links.
function(zt_add_shared_precompiled_headers)
  get_property(targets GLOBAL PROPERTY ZT_SHARED_PCH_TARGETS)
  set(flavours)
  foreach(target IN LISTS targets)
    get_target_property(own ${target} ZT_OWN_PRECOMPILED_HEADER)
    if(own)
      continue()
    endif()
    get_target_property(units ${target} ZT_SHARED_PCH_UNITS)
    set(loading)
    foreach(source IN LISTS units)
      get_source_file_property(skip "${source}" TARGET_DIRECTORY ${target} SKIP_PRECOMPILE_HEADERS)
      get_source_file_property(options "${source}" TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
      get_source_file_property(definitions "${source}" TARGET_DIRECTORY ${target}
                               COMPILE_DEFINITIONS)
      if(NOT skip AND NOT options AND NOT definitions)
        list(APPEND loading "${source}")
      endif()
    endforeach()
    if(NOT loading)
      continue()
    endif()
    set_property(TARGET ${target} PROPERTY ZT_SHARED_PCH_LOADING ${loading})
    zt_compile_flavour(${target} key tiers)
    string(MD5 id "${key}")
    if(NOT id IN_LIST flavours)
      list(APPEND flavours ${id})
      set(flavour_${id}_targets)
      set(flavour_${id}_units 0)
      set(flavour_${id}_tiers ${tiers})
    endif()
    list(APPEND flavour_${id}_targets ${target})
    list(LENGTH loading count)
    math(EXPR flavour_${id}_units "${flavour_${id}_units} + ${count}")
  endforeach()
  set(index 0)
  foreach(id IN LISTS flavours)
    if(flavour_${id}_units LESS ZT_PCH_MIN_SOURCES)
      continue()
    endif()
    set(headers ${ZT_SHARED_PCH_STANDARD})
    foreach(tier IN LISTS flavour_${id}_tiers)
      list(APPEND headers ${ZT_SHARED_PCH_${tier}})
    endforeach()
    zt_make_shared_precompiled_header(Shared${index} "${flavour_${id}_targets}" ${headers})
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL zt_add_shared_precompiled_headers)

# Makes the header <name> of the given headers, compiled like the first target's units, and has
# the recorded units of every given target load it.
function(zt_make_shared_precompiled_header name targets)
  list(GET targets 0 first)
  zt_add_precompiled_header_maker(${name} ${first}
      "headers that the units of every target of one compile flavour load precompiled."
      "-xc++-header;-working-directory=/proc/self/cwd;-Xclang;-fno-pch-timestamp;-fpch-instantiate-templates"
      made ${ARGN})
  foreach(target IN LISTS targets)
    get_target_property(units ${target} ZT_SHARED_PCH_LOADING)
    zt_load_precompiled_header(${target} "${made}" "${made_from_build}" ${units})
  endforeach()
endfunction()

# Writes Precompiled/<name>.hpp, which includes the given headers, and the object library
# <name>Pch that nothing links, which compiles it into a precompiled header like the units of the
# target <like> (Clang refuses a header made with other options or definitions) with the header's
# own <header_options>. Sets <made_var> to the header it makes and <made_var>_from_build to that
# path relative to the build folder, by which the units load it. -fpch-instantiate-templates among
# the options instantiates there what the headers use, which every unit would instantiate again
# otherwise (FileSystemTests with the cache off, CPU seconds of its compiles on a loaded machine:
# 608 without a precompiled header, 459 with it, 387 with it and this).
function(zt_add_precompiled_header_maker name like comment header_options made_var)
  set(header "${CMAKE_CURRENT_BINARY_DIR}/Precompiled/${name}.hpp")
  set(content "// Generated by cmake/ZeltoraneModules.cmake: ${comment}\n")
  foreach(included IN LISTS ARGN)
    if(NOT included MATCHES "^<")
      set(included "\"${included}\"")
    endif()
    string(APPEND content "#include ${included}\n")
  endforeach()
  file(CONFIGURE OUTPUT "${header}" CONTENT "${content}")
  set(maker ${name}Pch)
  add_library(${maker} OBJECT "${header}")
  # Links written in another folder come wrapped in ::@(folder) markers, which name that folder.
  get_target_property(libraries ${like} LINK_LIBRARIES)
  list(FILTER libraries EXCLUDE REGEX "^::@")
  if(libraries)
    target_link_libraries(${maker} PRIVATE ${libraries})
  endif()
  foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES CXX_VISIBILITY_PRESET
                   VISIBILITY_INLINES_HIDDEN INTERPROCEDURAL_OPTIMIZATION)
    get_target_property(value ${like} ${property})
    if(value)
      set_property(TARGET ${maker} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  # An object library compiles position-independent code for a shared library, an executable's
  # units for an executable; Clang checks that the two agree.
  get_target_property(type ${like} TYPE)
  get_target_property(position_independent ${like} POSITION_INDEPENDENT_CODE)
  if(type STREQUAL "EXECUTABLE" AND position_independent)
    target_compile_options(${maker} PRIVATE -fPIE)
  endif()
  set_source_files_properties("${header}" PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "${header_options}")
  zt_use_heavy_job_pool(${maker} COMPILE)
  set(made "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${maker}.dir/Precompiled/${name}.hpp.o")
  file(RELATIVE_PATH made_from_build "${PROJECT_BINARY_DIR}" "${made}")
  set(${made_var} "${made}" PARENT_SCOPE)
  set(${made_var}_from_build "${made_from_build}" PARENT_SCOPE)
endfunction()

# Has the given units of <target> load the precompiled header <made>, by its path relative to the
# build folder, <made_from_build>: their launcher gives their dependency files back the paths of
# the build folder (cmake/PrecompiledDepfile.sh).
function(zt_load_precompiled_header target made made_from_build)
  get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
  if(NOT launcher)
    set(launcher)
  endif()
  set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
               bash "${PROJECT_SOURCE_DIR}/cmake/PrecompiledDepfile.sh" ${launcher})
  if(ARGN)
    set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
                 -include-pch "${made_from_build}" -Xclang -fno-pch-timestamp)
    set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
                 "${made}")
  endif()
endfunction()

# Adds a module library's sources in batches, then, under Clang, the precompiled header of the
# headers its batches share when its module names them (ZT_PRECOMPILED_HEADERS, as for a test
# binary; unity build only). Runs at the end of the folder's CMakeLists.txt.
function(zt_add_module_sources target)
  zt_add_batched_sources(${target} units ${ARGN})
  get_target_property(shared ${target} ZT_PRECOMPILED_HEADERS)
  if(shared AND ZELTORANE_PRECOMPILED_HEADERS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
     AND ZELTORANE_UNITY_BUILD AND NOT ZELTORANE_UNITY_BATCH_SIZE LESS 2
     AND units GREATER_EQUAL ZT_PCH_MIN_SOURCES)
    zt_add_clang_precompiled_header(${target} "${units_sources}" ${shared})
  endif()
endfunction()

# Under Clang a test binary that names no batch size of its own fills its batches by weight:
# ZT_TEST_UNITY_BATCH_KB kilobytes of its sources' text. Measured with the cache off, a test batch
# held 200 to 450 MB before its sources' own share, and 1.1 to 1.5 MB more for each kilobyte of
# source (BlockStoreTests, ObjectStoreTests, CommonTests, MetaStoreTests; the file system's and
# the V6 tests' up to 3.9 MB, and those name their own): 512 keeps a batch under 1.2 GB and puts
# every test binary of less than half a megabyte of sources into one batch (cache off, paired in
# two windows, CPU seconds: CommonTests, 75 sources, 388 KB, 647 MB, 34.3 -> 22.9 and 42.2 ->
# 27.3 from three batches of 32 and a source alone; KeyStoreTests 26.8 -> 22.0 and 25.9 -> 19.3
# from two batches; ConfigManagerTests, whose validators' test now shares its batch, 25.8 -> 23.3
# and 24.8 -> 20.3).
set(ZT_TEST_UNITY_BATCH_KB 512)

# Adds a test binary's sources in batches, then its precompiled header, which pays off by the
# number of translation units the batches leave. Runs at the end of the folder's CMakeLists.txt.
function(zt_add_test_sources target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    get_target_property(measured_kb ${target} ZT_UNITY_BATCH_KB)
    get_target_property(measured_size ${target} ZT_UNITY_BATCH_SIZE)
    get_target_property(measured_count ${target} ZT_UNITY_BATCH_SOURCES)
    if(NOT measured_kb AND NOT measured_size AND NOT measured_count)
      set_property(TARGET ${target} PROPERTY ZT_UNITY_BATCH_KB ${ZT_TEST_UNITY_BATCH_KB})
    endif()
  endif()
  zt_add_batched_sources(${target} units ${ARGN})
  zt_precompile_test_headers(${target} ${units} "${units_sources}")
endfunction()

# In a sanitizer build (-DSANITIZE=...) every test binary carries the sanitizer options its tests
# need and the thread sanitizer's suppressions, through the runtimes' default-option hooks, so that
# ctest, a binary run by hand and a death test's child run with them and no environment is needed.
# They are not put into ctest's ENVIRONMENT because gtest_discover_tests flattens a list-valued
# property into separate arguments.
if(SANITIZE)
  set(zt_sanitizer_support "${ZT_TESTS_ROOT}/Support/Sanitizers")
  file(READ "${zt_sanitizer_support}/ThreadSanitizer.supp" ZT_TSAN_SUPPRESSIONS)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${zt_sanitizer_support}/ThreadSanitizer.supp")
  set(ZT_SANITIZER_DEFAULTS "${PROJECT_BINARY_DIR}/SanitizerDefaults.cpp")
  configure_file("${zt_sanitizer_support}/SanitizerDefaults.cpp.in" "${ZT_SANITIZER_DEFAULTS}"
                 @ONLY)
  set_source_files_properties("${ZT_SANITIZER_DEFAULTS}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endif()

# zt_add_sanitizer_defaults(<target>): the same options and suppressions for a program the tests
# start as a peer (the stand-in hub, the forwarding cache proxy): it runs our code under the same
# sanitizers, and without them a report the suppressions explain ends it and fails the test.
function(zt_add_sanitizer_defaults target)
  if(SANITIZE)
    target_sources(${target} PRIVATE "${ZT_SANITIZER_DEFAULTS}")
  endif()
endfunction()

# zt_add_module_tests(NAME <module> [DIRS <folders under Core/Tests>] [EXCLUDE <folders>]
#                     [DEPS <libraries>] [OWN_CRASH_SIGNALS]): one GoogleTest binary <module>Tests
# from the sources below DIRS (Core/Tests/<module> when none is named), leaving out those below
# EXCLUDE, discovered by ctest. The tests of a module sit in the folder under Core/Tests that
# mirrors its sources' folder under Core/Source, so a module's binary excludes the folders of the
# modules below it, as the module itself does. OWN_CRASH_SIGNALS: the tests expect the process's
# own handlers to see a SIGSEGV, so a sanitizer build leaves that signal to them.
# A test binary's own code (the test bodies, GoogleTest's expansions, the fakes) costs most of the
# build and little of the run, which is spent in the libraries under test: those keep the build
# type's optimisation, the test sources compile unoptimised under Clang (one batch: 36 s at its -Og,
# which is its -O1, 16.5 s at -O0) and with -Og under GCC (the heaviest batch: 58 s at -O2, 35 s;
# -O0 saved nothing there). -DZELTORANE_FAST_TEST_COMPILE=OFF compiles them like the libraries.
option(ZELTORANE_FAST_TEST_COMPILE "Compile test sources with less optimisation in the Release build" ON)
function(zt_optimise_test_code target)
  if(ZELTORANE_FAST_TEST_COMPILE AND CMAKE_BUILD_TYPE STREQUAL "Release")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Og)
    else()
      target_compile_options(${target} PRIVATE -O0)
    endif()
  endif()
endfunction()

function(zt_add_module_tests)
  cmake_parse_arguments(ARG "OWN_CRASH_SIGNALS" "NAME" "DIRS;EXCLUDE;DEPS" ${ARGN})
  if(NOT ZELTORANE_BUILD_TESTS)
    return()
  endif()
  if(NOT ARG_DIRS)
    set(ARG_DIRS ${ARG_NAME})
  endif()
  zt_collect_sources(sources "${ZT_TESTS_ROOT}" DIRS ${ARG_DIRS} EXCLUDE ${ARG_EXCLUDE})
  if(NOT sources)
    return()
  endif()
  set(target ${ARG_NAME}Tests)
  add_executable(${target})
  cmake_language(EVAL CODE "
    cmake_language(DEFER CALL zt_add_test_sources [[${target}]] [[${sources}]])")
  target_include_directories(${target} PRIVATE "${ZT_TESTS_ROOT}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  zt_apply_warnings(${target})
  zt_use_fast_linker(${target})
  zt_optimise_test_code(${target})
  zt_add_sanitizer_defaults(${target})
  if(SANITIZE)
    if(ARG_OWN_CRASH_SIGNALS)
      target_compile_definitions(${target} PRIVATE ZT_TESTS_OWN_CRASH_SIGNALS)
    endif()
  endif()
  # The proxy resolver looks for its helper program in the folder of the binary that holds it:
  # one copy per folder of test binaries.
  get_property(helper_copy DIRECTORY PROPERTY ZT_PROXY_RESOLVER_COPY)
  if(NOT helper_copy)
    string(MAKE_C_IDENTIFIER "${CMAKE_CURRENT_BINARY_DIR}" folder_id)
    set(helper_copy ProxyResolverBeside${folder_id})
    add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/ProxyResolver"
                       COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:ProxyResolver>"
                               "${CMAKE_CURRENT_BINARY_DIR}/ProxyResolver"
                       DEPENDS ProxyResolver VERBATIM)
    add_custom_target(${helper_copy} DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/ProxyResolver")
    set_property(DIRECTORY PROPERTY ZT_PROXY_RESOLVER_COPY ${helper_copy})
  endif()
  add_dependencies(${target} ${helper_copy})
  # Tests find their data files through ZT_TESTS_ROOT at run time: a compile-time path would differ
  # between checkouts and keep the compiler cache from serving a fresh clone.
  if(ZELTORANE_CTEST_PER_TEST)
    include(GoogleTest)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${ARG_NAME} TIMEOUT 300
                                    ENVIRONMENT "ZT_TESTS_ROOT=${ZT_TESTS_ROOT}")
  else()
    zt_register_test_suites(${target} ${ARG_NAME})
  endif()
endfunction()

# ctest runs each GoogleTest suite of a test binary as one entry (cmake/GTestSuites.cmake says
# why); -DZELTORANE_CTEST_PER_TEST=ON registers every test on its own, as `ctest -R Suite.Test`
# needs.
option(ZELTORANE_CTEST_PER_TEST "Register each GoogleTest test with ctest, not each suite" OFF)
set(ZT_GTEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/GTestSuites.cmake")
# Each entry carries its own time-out, which ctest's --timeout does not override: a sanitizer
# build, whose tests run several times slower, gives them three times as long.
set(ZT_SUITE_TIMEOUT 300)
if(SANITIZE)
  set(ZT_SUITE_TIMEOUT 900)
endif()
function(zt_register_test_suites target label)
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
                     BYPRODUCTS "${ctest_file}"
                     COMMAND "${CMAKE_COMMAND}" "-DTEST_EXECUTABLE=$<TARGET_FILE:${target}>"
                             "-DCTEST_FILE=${ctest_file}"
                             "-DWORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
                             "-DLABEL=${label}" -DTIMEOUT=${ZT_SUITE_TIMEOUT}
                             "-DENVIRONMENT=ZT_TESTS_ROOT=${ZT_TESTS_ROOT}"
                             -P "${ZT_GTEST_SUITES_SCRIPT}"
                     VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(WRITE "${include_file}"
       "if(EXISTS \"${ctest_file}\")\n"
       "  include(\"${ctest_file}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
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
  add_executable(${target})
  cmake_language(EVAL CODE "
    cmake_language(DEFER CALL zt_add_batched_sources [[${target}]] zt_unused_units [[${sources}]])")
  # Benchmarks of neighbouring modules share support headers below Core/Bench.
  target_include_directories(${target} PRIVATE "${ZT_BENCH_ROOT}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  zt_apply_warnings(${target})
  zt_use_fast_linker(${target})
endfunction()
