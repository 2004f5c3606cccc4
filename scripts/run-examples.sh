#!/usr/bin/env bash
# The main job: installs what is missing, builds the extension module and runs every example
# against it on the embedded in-memory defaults.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ZELTORANE_BUILD_DIR:-$root/build}

bash "$root/scripts/build.sh" zeltorane_native

for example in "$root"/examples/*.py; do
  echo "== $(basename "$example")"
  PYTHONPATH="$build_dir/python${PYTHONPATH:+:$PYTHONPATH}" /usr/bin/python3 "$example"
done
