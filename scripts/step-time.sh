#!/usr/bin/env bash
# Runs one build step (a compile or a link, with its launcher) and appends to a log what it cost:
#
#   <CPU seconds, user + system> <peak resident size in MB> <what it wrote (its -o)>
#
#   bash scripts/step-time.sh <log> <command...>
#
# The build's launcher when it is configured with -DZELTORANE_STEP_TIMES=<log>, for
# scripts/measure-build.sh: Ninja's own log has only each step's wall time, which on a loaded
# machine counts the time a step waits for a core as much as the time it computes.
set -uo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 <log> <command...> (see the head of this file)" >&2
  exit 2
fi
log=$1
shift

output=
previous=
for argument in "$@"; do
  [ "$previous" = -o ] && output=$argument
  previous=$argument
done

times=$(mktemp "${TMPDIR:-/tmp}/step-time.XXXXXX")
status=0
/usr/bin/time -f '%U %S %M' -o "$times" "$@" || status=$?
# One write per step: appends of a short line from parallel steps do not mix.
awk -v output="${output:-$1}" 'END { printf "%.2f %.0f %s\n", $1 + $2, $3 / 1024, output }' \
  "$times" >>"$log"
rm -f "$times"
exit $status
