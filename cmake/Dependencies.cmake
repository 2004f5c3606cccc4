# Every third-party dependency comes from a Debian 12 package; a missing one stops the
# configuration with the name of the package that provides it.

function(zt_missing_package what debian_package)
  message(FATAL_ERROR "${what} was not found: install the Debian package '${debian_package}' "
                      "(scripts/install-deps.sh installs everything the build needs).")
endfunction()

find_package(Threads REQUIRED)

find_package(Boost 1.81...<1.82 CONFIG QUIET
             COMPONENTS context filesystem thread date_time url system)
if(NOT Boost_FOUND)
  zt_missing_package("Boost 1.81" "libboost1.81-all-dev and libboost-url1.81-dev")
endif()

find_package(OpenSSL 3 QUIET)
if(NOT OpenSSL_FOUND)
  zt_missing_package("OpenSSL 3" "libssl-dev")
endif()

find_package(Poco CONFIG QUIET COMPONENTS Foundation Util JSON Net NetSSL Crypto JWT)
if(NOT Poco_FOUND)
  zt_missing_package("Poco" "libpoco-dev")
endif()

find_package(Protobuf QUIET)
if(NOT Protobuf_FOUND OR NOT Protobuf_PROTOC_EXECUTABLE)
  zt_missing_package("Protocol Buffers" "libprotobuf-dev and protobuf-compiler")
endif()

find_package(ICU QUIET COMPONENTS uc i18n data)
if(NOT ICU_FOUND)
  zt_missing_package("ICU" "libicu-dev")
endif()

find_package(ZLIB QUIET)
if(NOT ZLIB_FOUND)
  zt_missing_package("zlib" "zlib1g-dev")
endif()

find_package(CURL QUIET)
if(NOT CURL_FOUND)
  zt_missing_package("libcurl" "libcurl4-openssl-dev")
endif()

find_package(LibXml2 QUIET)
if(NOT LibXml2_FOUND)
  zt_missing_package("libxml2" "libxml2-dev")
endif()

find_package(PkgConfig QUIET)
if(NOT PkgConfig_FOUND)
  zt_missing_package("pkg-config" "pkg-config")
endif()

pkg_check_modules(LMDB QUIET IMPORTED_TARGET lmdb)
if(NOT LMDB_FOUND)
  zt_missing_package("LMDB" "liblmdb-dev")
endif()

pkg_check_modules(LZ4 QUIET IMPORTED_TARGET liblz4)
if(NOT LZ4_FOUND)
  zt_missing_package("LZ4" "liblz4-dev")
endif()

find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h)
if(NOT RAPIDJSON_INCLUDE_DIR)
  zt_missing_package("RapidJSON" "rapidjson-dev")
endif()
add_library(zt_rapidjson INTERFACE)
target_include_directories(zt_rapidjson SYSTEM INTERFACE "${RAPIDJSON_INCLUDE_DIR}")
if(SANITIZE MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(zt_rapidjson INTERFACE
                         "-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/RapidJsonUndefinedIgnore.txt")
endif()

find_package(Python3 3.11 EXACT QUIET COMPONENTS Interpreter Development.Module)
if(NOT Python3_FOUND)
  zt_missing_package("CPython 3.11 development files" "python3-dev")
endif()
set(PYBIND11_FINDPYTHON ON)
find_package(pybind11 CONFIG QUIET)
if(NOT pybind11_FOUND)
  zt_missing_package("pybind11" "pybind11-dev")
endif()

if(ZELTORANE_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    zt_missing_package("GoogleTest" "libgtest-dev and libgmock-dev")
  endif()
endif()

if(ZELTORANE_BUILD_BENCHMARKS)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    zt_missing_package("Google Benchmark" "libbenchmark-dev")
  endif()
endif()
