#!/usr/bin/env bash
# Installs the Debian packages that building and testing liboxAPI needs.
# Only missing packages are installed, so a prepared machine pays nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libboost1.81-all-dev
  capnproto libcapnp-dev
  libhdf5-dev
  libfftw3-dev
  libfmt-dev
  zlib1g-dev
  libmuparserx-dev
  libelf-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  binutils python3
  octave python3-numpy python3-decorator libgfortran5 liblbfgsb0
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# SciPy reads MAT files back in the tests. Debian 12's python3-scipy cannot be
# installed beside libboost1.81-dev (its python3-pythran pulls in the default
# Boost 1.74 headers, which conflict), and reading MAT files needs nothing of
# pythran. So the package is unpacked into a folder of its own, which the tests
# put on Python's search path; the libraries it links are installed above.
scipy_root=/opt/ox-test-peers/python3-scipy
if [ ! -f "$scipy_root/.unpacked" ]; then
  echo "bootstrap: unpacking python3-scipy into $scipy_root"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  if ! (cd "$work" && apt-get download -qq python3-scipy >/dev/null 2>&1); then
    $SUDO apt-get update -qq
    (cd "$work" && apt-get download -qq python3-scipy >/dev/null)
  fi
  $SUDO rm -rf "$scipy_root"
  $SUDO mkdir -p "$scipy_root"
  $SUDO dpkg-deb -x "$work"/python3-scipy_*.deb "$scipy_root"
  $SUDO touch "$scipy_root/.unpacked"
fi
