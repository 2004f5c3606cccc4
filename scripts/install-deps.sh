#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; does nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache lld pkg-config openssl ca-certificates
  libboost1.81-all-dev libboost-url1.81-dev libpoco-dev libssl-dev
  libprotobuf-dev protobuf-compiler liblmdb-dev liblz4-dev libicu-dev rapidjson-dev
  zlib1g-dev libcurl4-openssl-dev libxml2-dev pybind11-dev python3-dev python3-pytest
  libgtest-dev libgmock-dev libbenchmark-dev
)

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
