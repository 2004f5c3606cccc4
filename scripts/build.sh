#!/usr/bin/env bash
# Installs what is missing, configures ./build once and builds the named targets (everything
# when none is named). The tree is built optimised without debug information, which compiles and
# links faster; -DCMAKE_BUILD_TYPE=RelWithDebInfo in ZELTORANE_CMAKE_ARGS brings it back.
# Extra configure options come from ZELTORANE_CMAKE_ARGS; ZELTORANE_JOBS caps the parallel jobs
# (all cores by default). The compiler is Clang 16 (see CMakeLists.txt) unless CC or CXX names
# another when the folder is first configured. With --configure alone, it configures (again, when
# the folder is configured already, so that what the configure step writes follows the CMake
# lists) and builds nothing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ZELTORANE_BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh"

# One compiler cache for every checkout of the tree: paths below the source root are hashed
# relative to it and the build folder is left out of the hash, so a fresh clone of the same
# commit in another folder compiles almost nothing.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
# The test binaries use a precompiled header, which the cache takes only with these: the header's
# content is hashed whole, and nothing in the tree reads __DATE__ or __TIME__.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}

configured=false
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  configured=true
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=/usr/bin/python3 \
    ${ZELTORANE_CMAKE_ARGS:-}
fi

if [ "${1:-}" = --configure ]; then
  [ $# -eq 1 ] || { echo "--configure takes no targets" >&2; exit 2; }
  $configured || cmake "$build_dir" >/dev/null
  exit 0
fi

targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build_dir" --parallel "${ZELTORANE_JOBS:-$(nproc)}" "${targets[@]}"
