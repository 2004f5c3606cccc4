#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ unit tests through ctest and
# the Python tests through Debian's pytest. Exits non-zero when anything fails.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ZELTORANE_BUILD_DIR:-$root/build}

# Every include of Core/Source against the module graph the configure step writes, before the
# build, which stops at the first of them: the check names them all.
bash "$root/scripts/build.sh" --configure || exit 1
status=0
/usr/bin/python3 "$root/scripts/check-module-graph.py" --graph "$build_dir/ModuleGraph.txt" || status=1

bash "$root/scripts/build.sh" || exit 1

# The stand-in hub process, for the tests that need a second process (C++ and Python).
export ZELTORANE_TEST_HUB=${ZELTORANE_TEST_HUB:-$build_dir/Core/Tests/Support/Hub/zeltorane-test-hub}

# Wall time of each stage, for scripts/measure-build.sh.
stage_time() { awk -v l="$1" -v s="$2" 'BEGIN { printf "%s: wall %.0f s (%.1f min)\n", l, s, s / 60 }'; }

# What the tests make in the temporary folder (peers' and daemons' folders, the pytest folders
# below) goes under one folder of the run that goes when the run ends, passed or failed: a test
# killed at its time-out, or a child process killed by its test, leaves its folders behind.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/zeltorane-test.XXXXXX")
trap 'rm -rf "$run_tmp"' EXIT
mkdir "$run_tmp/ctest" "$run_tmp/pytest-tmp"

# Most tests wait (for peers, hubs, child processes, timers) more than they compute: on 2 cores,
# 2 tests at a time kept the cores 70 % busy, 4 at a time 91 %. ZELTORANE_TEST_JOBS sets it.
test_jobs=${ZELTORANE_TEST_JOBS:-$((2 * ${ZELTORANE_JOBS:-$(nproc)}))}

# The Python tests wait more than ctest's (on their daemons, hubs and peers, on timers of the
# product's retries): they run in three pytest-xdist workers a core, no more than 32 (on 2 cores,
# whole pytest runs, walls: 4 workers 136, 136 s; 6 workers 115, 118 s; 8 workers 112 s; CPU 173,
# 182 -> 188, 188 -> 194 s); ZELTORANE_PYTEST_JOBS sets it (1: all in one process). Not beside
# ctest: on 2 cores that saved 3 minutes but made stand-ins miss their start time.
pytest_jobs=${ZELTORANE_PYTEST_JOBS:-$((3 * ${ZELTORANE_JOBS:-$(nproc)}))}
if [ -z "${ZELTORANE_PYTEST_JOBS:-}" ] && [ "$pytest_jobs" -gt 32 ]; then
  pytest_jobs=32
fi
case "$pytest_jobs" in
  "" | *[!0-9]* | 0) echo "ZELTORANE_PYTEST_JOBS must be a whole number from 1, not '$pytest_jobs'" >&2; exit 2 ;;
esac
pytest_workers=()
[ "$pytest_jobs" -gt 1 ] && pytest_workers=(-n "$pytest_jobs" --dist loadgroup)

# ctest starts the entries that took longest first, from the times it keeps in the build folder
# of the runs before. A fresh folder keeps none, and the entries run in the order they are
# declared: a long one declared late (the daemon's and the hub's end-to-end suites) runs on alone
# at the end. There the times of a 2-core run stand in, kept in Core/Tests/ctest-costs.txt; ctest
# then averages each run's times into them (Testing/Temporary/CTestCostData.txt), so that file
# holds no run's own times. To bring them up to date, keep the entries of 1 s or more that a whole
# run printed, longest first:
#   sed -nE 's/.*Test +#[0-9]+: ([^ ]+) \.+ +Passed +([0-9.]+) sec.*/\1 \2/p' ctest-output.txt |
#     awk '$2 >= 1 { printf "%s 1 %.1f\n", $1, $2 }' | sort -k3,3 -rn > Core/Tests/ctest-costs.txt
cost_data="$build_dir/Testing/Temporary/CTestCostData.txt"
if [ ! -s "$cost_data" ] && [ -f "$root/Core/Tests/ctest-costs.txt" ]; then
  mkdir -p "$(dirname "$cost_data")" && cp "$root/Core/Tests/ctest-costs.txt" "$cost_data"
fi

stage_start=$SECONDS
TMPDIR="$run_tmp/ctest" ctest --test-dir "$build_dir" --output-on-failure \
  --parallel "$test_jobs" --timeout 600 || status=1
ctest_seconds=$((SECONDS - stage_start))

# The Python tests name the stand-in hub's certificates after the build's hub domain suffix.
ZELTORANE_HUB_DOMAIN_SUFFIX=$(sed -n 's/^ZELTORANE_HUB_DOMAIN_SUFFIX:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
export ZELTORANE_HUB_DOMAIN_SUFFIX

# The tests' folders (daemons' roots and caches, peers' data) go under the run's folder too:
# pytest would otherwise keep the last three runs' folders. Each worker's are below it as well
# (xdist gives worker gwN the folder <basetemp>/popen-gwN).
stage_start=$SECONDS
TMPDIR="$run_tmp/pytest-tmp" PYTHONPATH="$build_dir/python${PYTHONPATH:+:$PYTHONPATH}" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "${pytest_workers[@]}" \
  --basetemp="$run_tmp/pytest" "$root/Python/tests"
pytest_status=$?
pytest_seconds=$((SECONDS - stage_start))
stage_time ctest "$ctest_seconds"
stage_time pytest "$pytest_seconds"
# What the tests left behind, removed at the exit.
du -sm "$run_tmp" | awk '{ printf "left by the tests: %d MB\n", $1 }'
# Exit status 5 means no test was collected, which is not a failure.
if [ $pytest_status -ne 0 ] && [ $pytest_status -ne 5 ]; then
  status=1
fi

exit $status
