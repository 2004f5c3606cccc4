#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, and the tests' S3 peer (s3rver,
# from npm, into .deps/node, which git ignores); does nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache lld pkg-config openssl ca-certificates
  libboost1.81-all-dev libboost-url1.81-dev libpoco-dev libssl-dev
  libprotobuf-dev protobuf-compiler liblmdb-dev liblz4-dev libicu-dev rapidjson-dev
  zlib1g-dev libcurl4-openssl-dev libxml2-dev pybind11-dev python3-dev python3-pytest
  libgtest-dev libgmock-dev libbenchmark-dev tinyproxy python3-boto3 python3-cryptography
)
# npm only when the machine has no npm of its own: Debian's package would replace a Node.js
# installed from elsewhere.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The S3 peer of the object-store tests, pinned to one major version; the tests find it at
# .deps/node/node_modules/.bin/s3rver and fail naming this script when it is missing.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
node_prefix="$root/.deps/node"
if [ ! -x "$node_prefix/node_modules/.bin/s3rver" ]; then
  echo "Installing s3rver into $node_prefix"
  mkdir -p "$node_prefix"
  npm install --prefix "$node_prefix" --no-audit --no-fund --no-save s3rver@3
fi
