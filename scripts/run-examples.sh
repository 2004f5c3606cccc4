#!/usr/bin/env bash
# The main job: installs what is missing, builds the extension module and the stand-in hub tool
# (the hub walk runs it as a process beside s3rver and the stand-in web service; it is never
# linked into the module) and runs every example against them, on local defaults only.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ZELTORANE_BUILD_DIR:-$root/build}

bash "$root/scripts/build.sh" zeltorane_native zeltorane-test-hub

export ZELTORANE_TEST_HUB=${ZELTORANE_TEST_HUB:-$build_dir/Core/Tests/Support/Hub/zeltorane-test-hub}
# The stand-in hub's certificate is named under the build's hub domain suffix.
ZELTORANE_HUB_DOMAIN_SUFFIX=$(sed -n 's/^ZELTORANE_HUB_DOMAIN_SUFFIX:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
export ZELTORANE_HUB_DOMAIN_SUFFIX

for example in "$root"/examples/*.py; do
  echo "== $(basename "$example")"
  PYTHONPATH="$build_dir/python${PYTHONPATH:+:$PYTHONPATH}" /usr/bin/python3 "$example"
done
