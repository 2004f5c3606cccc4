#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ unit tests through ctest and
# the Python tests through Debian's pytest. Exits non-zero when anything fails.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ZELTORANE_BUILD_DIR:-$root/build}

bash "$root/scripts/build.sh" || exit 1

status=0
ctest --test-dir "$build_dir" --output-on-failure --parallel "${ZELTORANE_JOBS:-$(nproc)}" --timeout 600 || status=1

PYTHONPATH="$build_dir/python${PYTHONPATH:+:$PYTHONPATH}" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/Python/tests"
pytest_status=$?
# Exit status 5 means no test was collected, which is not a failure.
if [ $pytest_status -ne 0 ] && [ $pytest_status -ne 5 ]; then
  status=1
fi

exit $status
