#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need (clang-16, the compiler the build
# configures with, and its sanitizer runtimes among them), and the tests' npm peers (s3rver,
# azurite and the Azure blob client that reads back what the Azure store wrote, into .deps/node,
# which git ignores); does nothing when all are present.
set -euo pipefail

packages=(
  build-essential clang-16 libclang-rt-16-dev cmake ninja-build ccache lld libtcmalloc-minimal4
  pkg-config openssl ca-certificates time libboost1.81-all-dev libboost-url1.81-dev libpoco-dev
  libssl-dev libprotobuf-dev protobuf-compiler liblmdb-dev liblz4-dev libicu-dev rapidjson-dev
  zlib1g-dev libcurl4-openssl-dev libxml2-dev pybind11-dev python3-dev python3-pytest libgtest-dev
  libgmock-dev libbenchmark-dev tinyproxy python3-boto3 python3-cryptography python3-protobuf
  python3-pytest-xdist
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
# The Azure peer (azurite, run with --disableTelemetry) and the blob client the tests read back
# with sit in the same folder. One install for all three: --no-save installs only what it names,
# so a later install without s3rver would remove it.
if [ ! -x "$node_prefix/node_modules/.bin/s3rver" ] ||
  [ ! -x "$node_prefix/node_modules/.bin/azurite-blob" ] ||
  [ ! -d "$node_prefix/node_modules/@azure/storage-blob" ]; then
  echo "Installing s3rver, azurite and @azure/storage-blob into $node_prefix"
  mkdir -p "$node_prefix"
  npm install --prefix "$node_prefix" --no-audit --no-fund --no-save s3rver@3 azurite@3 \
    @azure/storage-blob@12
fi
