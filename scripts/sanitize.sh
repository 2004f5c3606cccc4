#!/usr/bin/env bash
# Usage: scripts/sanitize.sh [address,undefined|thread] [ctest arguments...]
# Builds the tree with the named sanitizers into its own folder (build-asan or build-tsan, or
# ZELTORANE_BUILD_DIR) and runs ctest there with the arguments given, for example
# `scripts/sanitize.sh thread -R 'Actors|Transport'`. The sanitizer options and the thread
# sanitizer's suppressions are compiled into the test binaries, so no environment is needed.
# ZELTORANE_JOBS caps the compile and test jobs (3 by default: a sanitizer compile holds much
# memory). The benchmarks, which no test runs, are left out. Not part of scripts/test.sh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

kind=${1:-address,undefined}
[ $# -gt 0 ] && shift
case "$kind" in
  address,undefined | address | undefined) default_dir=$root/build-asan ;;
  thread) default_dir=$root/build-tsan ;;
  *)
    echo "usage: $0 [address,undefined|thread] [ctest arguments...]" >&2
    exit 2
    ;;
esac
build_dir=${ZELTORANE_BUILD_DIR:-$default_dir}
jobs=${ZELTORANE_JOBS:-3}

# scripts/build.sh configures a folder only once: a folder configured for other sanitizers
# would silently test the wrong build.
if [ -f "$build_dir/CMakeCache.txt" ]; then
  configured=$(sed -n 's/^SANITIZE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
  if [ "$configured" != "$kind" ]; then
    echo "$build_dir is configured with SANITIZE='$configured', not '$kind':" \
      "remove it or name another folder in ZELTORANE_BUILD_DIR" >&2
    exit 2
  fi
fi

ZELTORANE_BUILD_DIR=$build_dir ZELTORANE_JOBS=$jobs \
  ZELTORANE_CMAKE_ARGS="-DSANITIZE=$kind -DZELTORANE_BUILD_BENCHMARKS=OFF ${ZELTORANE_CMAKE_ARGS:-}" bash "$root/scripts/build.sh"

export ZELTORANE_TEST_HUB=${ZELTORANE_TEST_HUB:-$build_dir/Core/Tests/Support/Hub/zeltorane-test-hub}
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/zeltorane-sanitize.XXXXXX")
trap 'rm -rf "$run_tmp"' EXIT
TMPDIR=$run_tmp ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" \
  --timeout 900 "$@"
