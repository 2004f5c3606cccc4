#!/usr/bin/env bash
# Usage: scripts/sanitize.sh [address,undefined|thread] [ctest arguments...]
#        scripts/sanitize.sh python [pytest arguments...]
# Builds the tree with the named sanitizers into its own folder (build-asan or build-tsan, or
# ZELTORANE_BUILD_DIR) and runs ctest there with the arguments given, for example
# `scripts/sanitize.sh thread -R 'Actors|Transport'`. The sanitizer options and the thread
# sanitizer's suppressions are compiled into the test binaries, so no environment is needed.
# `python` builds the module and the stand-in hub in build-asan (address,undefined) and runs the
# Python tests with the module loaded into CPython (see below), for example
# `scripts/sanitize.sh python -k two_clients`.
# ZELTORANE_JOBS caps the compile jobs (3 by default: a sanitizer compile holds much memory),
# ZELTORANE_TEST_JOBS the ctest entries run at a time (ZELTORANE_JOBS by default). The
# benchmarks, which no test runs, are left out. ZELTORANE_NO_BUILD=1 runs the tests of the folder
# as it is (while another build of it runs, for example). Not part of scripts/test.sh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

kind=${1:-address,undefined}
[ $# -gt 0 ] && shift
mode=ctest
if [ "$kind" = python ]; then
  mode=python
  kind=address,undefined
fi
case "$kind" in
  address,undefined | address | undefined) default_dir=$root/build-asan ;;
  thread) default_dir=$root/build-tsan ;;
  *)
    echo "usage: $0 [address,undefined|thread] [ctest arguments...] | python [pytest arguments...]" >&2
    exit 2
    ;;
esac
build_dir=${ZELTORANE_BUILD_DIR:-$default_dir}
# The thread sanitizer builds with GCC unless CC or CXX names a compiler: Clang links its runtime
# statically, with an operator new that clashes at link time with the counting one that the
# allocation tests put in their binaries; GCC's runtime is a shared library, which the binary's
# own operator new overrides.
if [ "$kind" = thread ] && [ -z "${CC:-}" ] && [ -z "${CXX:-}" ]; then
  export CC=gcc CXX=g++
fi
jobs=${ZELTORANE_JOBS:-3}
test_jobs=${ZELTORANE_TEST_JOBS:-$jobs}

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

# The Python tests need the module and its testing twin, the proxy helper beside them, the
# stand-in hub and the forwarding cache proxy; ctest needs everything.
targets=()
[ "$mode" = python ] &&
  targets=(zeltorane_python ProxyResolver zeltorane-test-hub zeltorane-forwarding-cache-proxy)
if [ "${ZELTORANE_NO_BUILD:-0}" != 1 ]; then
  ZELTORANE_BUILD_DIR=$build_dir ZELTORANE_JOBS=$jobs \
    ZELTORANE_CMAKE_ARGS="-DSANITIZE=$kind -DZELTORANE_BUILD_BENCHMARKS=OFF ${ZELTORANE_CMAKE_ARGS:-}" \
    bash "$root/scripts/build.sh" "${targets[@]}"
fi

export ZELTORANE_TEST_HUB=${ZELTORANE_TEST_HUB:-$build_dir/Core/Tests/Support/Hub/zeltorane-test-hub}
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/zeltorane-sanitize.XXXXXX")
trap 'rm -rf "$run_tmp"' EXIT

if [ "$mode" = ctest ]; then
  TMPDIR=$run_tmp ctest --test-dir "$build_dir" --output-on-failure --parallel "$test_jobs" \
    --timeout 900 "$@"
  exit
fi

# The module is a shared library built with the sanitizers, whose runtime must be the first
# library of the process that loads it: the interpreter runs with the runtimes preloaded. Only our
# own processes may have them. A program built without them (curl, the node peers, moto,
# tinyproxy) would run slowly, report leaks of its own, and curl was seen to hang for good with
# the runtime preloaded. So the interpreter starts through a wrapper that preloads the runtimes
# and takes the preload out of its own environment as it starts (sitecustomize below), so that
# its children inherit none; a child interpreter of the tests (multiprocessing's workers, the
# examples) is started through sys.executable, which is the wrapper, and gets the preload again,
# and a test that loads the module into another interpreter runs it through the wrapper named in
# ZELTORANE_SANITIZER_WRAPPER. The stand-in hub is built with the sanitizers and needs no preload.
# Leak checking is off in the interpreter: CPython frees neither its start-up allocations nor
# what is alive at its exit, and every allocation of ours has interpreter frames above it, so no
# suppression could tell our leaks from its; the C++ test binaries check ours, and the stand-in
# hub checks its own. Python's allocator is replaced by malloc so that the sanitizer sees the
# objects the module handles too.
# Reports go to files, not to the test's output, which pytest holds and a process ended by the
# report would lose; any report fails the run.
reports=$run_tmp/reports
mkdir "$run_tmp/bin" "$run_tmp/site" "$reports" "$run_tmp/pytest-tmp"
# The runtimes of the compiler the folder was configured with: GCC's two libraries, or Clang's
# address sanitizer runtime, which carries the undefined-behaviour checks' handlers too.
# The compiler as CMake found it: the top-level CMakeLists sets Clang as a plain variable, which
# the cache does not hold, so the compiler file CMake writes at configure time is read first.
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build_dir"/CMakeFiles/*/CMakeCXXCompiler.cmake 2>/dev/null | head -n 1 || true)
[ -n "$compiler" ] || compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
if [ -z "$compiler" ]; then
  echo "$0: no C++ compiler recorded in $build_dir" >&2
  exit 2
fi
if "$compiler" --version | grep -q clang; then
  runtimes=$("$compiler" -print-file-name=libclang_rt.asan-x86_64.so)
else
  runtimes="$("$compiler" -print-file-name=libasan.so) $("$compiler" -print-file-name=libubsan.so)"
fi
for wrapper in python3 sanitized; do
  {
    echo '#!/usr/bin/env bash'
    echo "export LD_PRELOAD='$runtimes' PYTHONMALLOC=malloc"
    echo "export ASAN_OPTIONS='detect_leaks=0:log_path=$reports/asan'"
    echo "export UBSAN_OPTIONS='print_stacktrace=1:log_path=$reports/ubsan'"
    if [ "$wrapper" = python3 ]; then
      echo 'exec -a "$0" /usr/bin/python3 "$@"'
    else
      echo 'exec "$@"'
    fi
  } >"$run_tmp/bin/$wrapper"
  chmod +x "$run_tmp/bin/$wrapper"
done
{
  echo 'import os'
  echo 'os.environ.pop("LD_PRELOAD", None)'
  echo "os.environ['ASAN_OPTIONS'] = 'log_path=$reports/asan'"
  echo "os.environ['ZELTORANE_SANITIZER_WRAPPER'] = '$run_tmp/bin/sanitized'"
} >"$run_tmp/site/sitecustomize.py"

# The Python tests name the stand-in hub's certificates after the build's hub domain suffix.
ZELTORANE_HUB_DOMAIN_SUFFIX=$(sed -n 's/^ZELTORANE_HUB_DOMAIN_SUFFIX:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
export ZELTORANE_HUB_DOMAIN_SUFFIX
status=0
TMPDIR=$run_tmp/pytest-tmp PYTHONPATH="$run_tmp/site:$build_dir/python${PYTHONPATH:+:$PYTHONPATH}" \
  "$run_tmp/bin/python3" -m pytest -q -p no:cacheprovider --basetemp="$run_tmp/pytest" \
  "$root/Python/tests" "$@" || status=$?
for report in "$reports"/*; do
  [ -e "$report" ] || continue
  echo "=== sanitizer report ${report##*/}:"
  cat "$report"
  status=1
done
# Exit status 5 means no test was collected, which is not a failure.
[ "$status" -eq 5 ] && status=0
exit "$status"
