#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ unit tests through ctest and
# the Python tests through Debian's pytest. Exits non-zero when anything fails.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ZELTORANE_BUILD_DIR:-$root/build}

bash "$root/scripts/build.sh" || exit 1

# The stand-in hub process, for the tests that need a second process (C++ and Python).
export ZELTORANE_TEST_HUB=${ZELTORANE_TEST_HUB:-$build_dir/Core/Tests/Support/Hub/zeltorane-test-hub}

# Wall time of each stage, for scripts/measure-build.sh.
stage_time() { awk -v l="$1" -v s="$2" 'BEGIN { printf "%s: wall %.0f s (%.1f min)\n", l, s, s / 60 }'; }

status=0
stage_start=$SECONDS
ctest --test-dir "$build_dir" --output-on-failure --parallel "${ZELTORANE_JOBS:-$(nproc)}" --timeout 600 || status=1
ctest_seconds=$((SECONDS - stage_start))

# The Python tests name the stand-in hub's certificates after the build's hub domain suffix.
ZELTORANE_HUB_DOMAIN_SUFFIX=$(sed -n 's/^ZELTORANE_HUB_DOMAIN_SUFFIX:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
export ZELTORANE_HUB_DOMAIN_SUFFIX

# The tests' folders (daemons' roots and caches, peers' data) go under one base folder that goes
# when the run ends, passed or failed: pytest would otherwise keep the last three runs' folders.
pytest_base=$(mktemp -d "${TMPDIR:-/tmp}/zeltorane-pytest.XXXXXX")
trap 'rm -rf "$pytest_base"' EXIT
stage_start=$SECONDS
PYTHONPATH="$build_dir/python${PYTHONPATH:+:$PYTHONPATH}" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider --basetemp="$pytest_base/run" "$root/Python/tests"
pytest_status=$?
stage_time ctest "$ctest_seconds"
stage_time pytest "$((SECONDS - stage_start))"
# Exit status 5 means no test was collected, which is not a failure.
if [ $pytest_status -ne 0 ] && [ $pytest_status -ne 5 ]; then
  status=1
fi

exit $status
