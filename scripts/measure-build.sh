#!/usr/bin/env bash
# Measures what CI pays for a commit: a clean build and the test command of a fresh clone with
# the compiler cache off, and the cache hit rate of a second clone of the same commit in another
# folder once a first clone has filled a cache of its own.
#
#   bash scripts/measure-build.sh [--cores LIST] [--commit REV] [--work DIR] [--only cold|warm]
#
# --cores   the CPUs everything runs on, for taskset (default 0,1); the build and the tests use
#           as many jobs as there are CPUs in the list
# --commit  what to measure (default HEAD of this checkout)
# --work    where the clones go (default a new folder under /tmp, removed at the end unless given)
# --only    cold: only the cache-off build and tests; warm: only the cache figures
# --fill-cores  the CPUs for the build that fills the cache before the second clone (default
#           --cores); it is not one of the figures
#
# The cache figures use a private cache folder, so the shared cache and other builds on the
# machine neither help nor disturb them. Timings are wall clock and CPU time (user + system, all
# processes); a loaded machine stretches the wall clock, so note the load with the figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

cores=0,1
fill_cores=
commit=HEAD
work=
only=
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores=$2; shift 2 ;;
    --fill-cores) fill_cores=$2; shift 2 ;;
    --commit) commit=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "unknown option: $1 (see the head of $0)" >&2; exit 2 ;;
  esac
done
case "$only" in "" | cold | warm) ;; *) echo "--only takes cold or warm, not '$only'" >&2; exit 2 ;; esac

commit=$(git -C "$root" rev-parse --verify "$commit^{commit}")
keep_work=true
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/zeltorane-measure.XXXXXX)
  keep_work=false
fi
mkdir -p "$work"
cleanup() { $keep_work || rm -rf "$work"; }
trap cleanup EXIT

jobs=$(taskset -c "$cores" nproc)
echo "commit $(git -C "$root" log --oneline -1 "$commit")"
echo "cores $cores ($jobs jobs), load average now: $(cut -d' ' -f1-3 /proc/loadavg)"

clone() {
  rm -rf "$1"
  git clone -q --no-checkout "$root" "$1"
  git -C "$1" checkout -q "$commit"
}

# Runs a command on the chosen cores; prints "<label>: wall W s, CPU C s".
timed() {
  local label=$1
  shift
  local times="$work/times" status=0
  /usr/bin/time -f '%e %U %S' -o "$times" taskset -c "${run_cores:-$cores}" "$@" || status=$?
  read -r wall user system < <(tail -n 1 "$times")
  awk -v l="$label" -v w="$wall" -v u="$user" -v s="$system" \
    'BEGIN { printf "%s: wall %.0f s (%.1f min), CPU %.0f s (%.1f min)\n", l, w, w / 60, u + s, (u + s) / 60 }' >&3
  return $status
}

# Where a build's compile time went, from the CPU time and peak memory that each of its steps
# logged (scripts/step-time.sh, the launcher of a build configured with
# -DZELTORANE_STEP_TIMES=<log>): the sum of the steps' CPU times by part (module libraries, test
# binaries and their support, benchmarks, the extension module, links), the heaviest targets, the
# slowest steps and the steps that held the most memory. Ninja's own log has wall times only, in
# which a step that waits for a core on a loaded machine looks as costly as one that computes.
build_parts() {
  python3 - "$1" <<'PARTS'
import collections, re, sys
steps = {}
for line in open(sys.argv[1]):
    seconds, megabytes, output = line.rstrip("\n").split(" ", 2)
    steps[output] = (float(seconds), int(megabytes))  # a step run again counts once, its last run
def part(output):
    target = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
    if not target:
        return ("links" if re.search(r"(Tests|Bench|\.so|\.a)$", output) else "other steps"), None
    # A target's precompiled header (cmake/ZeltoraneModules.cmake) counts with the target.
    name = re.sub(r"Pch$", "", target.group(1))
    # The headers shared by the targets of one compile flavour belong to no target.
    if re.fullmatch(r"Shared[0-9]+", name):
        return "shared precompiled headers", name
    if "zeltorane_native" in name:
        return "extension module", name
    if re.search(r"(Tests|TestSupport|TestProto)$", name) or name.startswith("zeltorane-test"):
        return "test binaries", name
    if re.search(r"(Bench|BenchSupport)$", name):
        return "benchmarks", name
    return "libraries", name
parts, counts, targets = collections.Counter(), collections.Counter(), collections.Counter()
for output, (seconds, _) in steps.items():
    kind, target = part(output)
    parts[kind] += seconds
    counts[kind] += 1
    if target:
        targets[target] += seconds
total = sum(seconds for seconds, _ in steps.values())
print(f"  CPU time of the steps: {total:.0f} s ({total / 60:.1f} min)")
for kind, seconds in parts.most_common():
    print(f"  {seconds:7.0f} s {100 * seconds / total:3.0f} %  {kind} ({counts[kind]} steps)")
print("  heaviest targets: " + ", ".join(f"{t} {s:.0f} s" for t, s in targets.most_common(6)))
print("  slowest steps (CPU s, peak MB):")
for output, (seconds, megabytes) in sorted(steps.items(), key=lambda item: -item[1][0])[:5]:
    print(f"  {seconds:7.1f} s {megabytes:5d} MB  {output}")
print("  most memory (CPU s, peak MB):")
for output, (seconds, megabytes) in sorted(steps.items(), key=lambda item: -item[1][1])[:5]:
    print(f"  {seconds:7.1f} s {megabytes:5d} MB  {output}")
PARTS
}

export ZELTORANE_JOBS=$jobs
log="$work/log"
# The figures go to descriptor 3, the builds' output to the log.
exec 3>&1

if [ "$only" != warm ]; then
  echo "== clean clone, cache off"
  clone "$work/cold"
  # The build first, alone, for its CPU time; then the test command, whose build is up to date.
  if ! CCACHE_DISABLE=1 ZELTORANE_CMAKE_ARGS="${ZELTORANE_CMAKE_ARGS:-} -DZELTORANE_STEP_TIMES=$work/steps" \
    timed "build (scripts/build.sh)" bash "$work/cold/scripts/build.sh" >"$log" 2>&1; then
    tail -n 30 "$log"; echo "the build failed (log: $log)"; keep_work=true; exit 1
  fi
  CCACHE_DISABLE=1 timed "tests (.ci/run, build up to date)" bash "$work/cold/.ci/run" >"$log" 2>&1 ||
    { tail -n 30 "$log"; echo "tests failed (log: $log)"; keep_work=true; }
  # The two stages of the tests, as scripts/test.sh timed them.
  grep -E '^(ctest|pytest): wall ' "$log" | sed 's/^/  /' || true
  echo "where the build's time went:"
  build_parts "$work/steps"
  rm -rf "$work/cold"
fi

if [ "$only" != cold ]; then
  echo "== second clone in another folder, cache warm"
  export CCACHE_DIR="$work/ccache"
  rm -rf "$CCACHE_DIR"
  clone "$work/first"
  ZELTORANE_JOBS=$(taskset -c "${fill_cores:-$cores}" nproc) run_cores=${fill_cores:-$cores} \
    timed "first clone fills an empty cache (build)" bash "$work/first/scripts/build.sh" >"$log" 2>&1 ||
    { tail -n 30 "$log"; echo "the build failed (log: $log)"; keep_work=true; exit 1; }
  rm -rf "$work/first"
  ccache --zero-stats >/dev/null
  clone "$work/second"
  timed "second clone (.ci/run)" bash "$work/second/.ci/run" >"$log" 2>&1 ||
    { tail -n 30 "$log"; echo "tests failed (log: $log)"; keep_work=true; }
  ccache --print-stats | awk -F'\t' '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
    $1 == "cache_miss" { misses += $2 }
    END { total = hits + misses
          printf "cache of the second clone: %d hits, %d misses, %.1f %% hits\n", hits, misses, total ? 100 * hits / total : 0 }'
  rm -rf "$work/second"
fi
