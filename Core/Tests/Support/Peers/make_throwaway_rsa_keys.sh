#!/usr/bin/env bash
# Makes a file of COUNT throw-away RSA 2048 pairs (PKCS#8 PEM, unencrypted) for the tests' peers,
# which take their pairs from it instead of generating them at every start.
#   make_throwaway_rsa_keys.sh OUT COUNT
# Made by the build, in the build folder: the pairs protect nothing, and no checkout carries them.
set -euo pipefail
out=$1
count=$2
case "$count" in "" | *[!0-9]*) echo "COUNT must be a whole number, not '$count'" >&2; exit 2 ;; esac
mkdir -p "$(dirname "$out")"
partial="$out.partial"
: >"$partial"
for _ in $(seq 1 "$count"); do
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 >>"$partial" 2>/dev/null
done
mv "$partial" "$out"
