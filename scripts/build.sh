#!/usr/bin/env bash
# Installs what is missing, configures ./build once and builds the named targets (everything
# when none is named). Extra configure options come from ZELTORANE_CMAKE_ARGS;
# ZELTORANE_JOBS caps the parallel jobs (all cores by default).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ZELTORANE_BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh"

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 \
    ${ZELTORANE_CMAKE_ARGS:-}
fi

targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build_dir" --parallel "${ZELTORANE_JOBS:-$(nproc)}" "${targets[@]}"
