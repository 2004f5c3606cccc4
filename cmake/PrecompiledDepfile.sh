#!/usr/bin/env bash
# Runs a compile that loads a precompiled header made by cmake/ZeltoraneModules.cmake, then rewrites
# its dependency file (the -MF argument): the files the header was made from are named there below
# /proc/self/cwd/, which Ninja would shorten, taking /proc/self/cwd/.. for /proc/self, into paths
# that do not exist, and so compile the unit again at every build. The same names relative to the
# build folder, where Ninja runs every step, are what the compiler writes for the files a unit
# includes itself.
#
#   bash cmake/PrecompiledDepfile.sh <command...>
set -uo pipefail
depfile=
previous=
for argument in "$@"; do
  [ "$previous" = -MF ] && depfile=$argument
  previous=$argument
done
status=0
"$@" || status=$?
if [ $status -eq 0 ] && [ -n "$depfile" ] && [ -f "$depfile" ]; then
  sed -i 's#/proc/self/cwd/##g' "$depfile"
fi
exit $status
