#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing plix need (with "bench": and benchmarking).
# Packages already present are skipped, so a prepared machine pays nothing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache clang-format
  # test and benchmark frameworks
  libgtest-dev libbenchmark-dev
  # libraries the toolkit links
  zlib1g-dev libbz2-dev libmxml-dev libalglib-dev libteem-dev
  libniftiio-dev libnifti2-dev libdcmtk-dev
  # external decompressors started for compressed input
  gzip bzip2 xz-utils ncompress
  # independent checkers the tests call
  groff-base libxml2-utils python3-nibabel python3-pydicom python3-numpy python3-scipy dcmtk teem-apps
  # ITK, only for the test program that reads and writes ITK transform files as an oracle
  libinsighttoolkit5-dev
  # real images for tests and the demo
  mricron-data
)

# `install-deps.sh bench` adds what only the benchmarks use: an independent registration program to compare with.
if [ "${1:-}" = "bench" ]; then
  packages+=(elastix)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}" || {
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}
