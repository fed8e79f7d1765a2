#!/usr/bin/env bash
# Installs the Debian packages that building and testing liboxAPI needs.
# Only missing packages are installed, so a prepared machine pays nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  clang libclang-rt-14-dev
  libboost1.81-all-dev
  capnproto libcapnp-dev
  libhdf5-dev hdf5-tools python3-h5py
  libfftw3-dev
  libfmt-dev
  zlib1g-dev
  libmuparserx-dev
  libelf-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  binutils python3 python3-numpy python3-scipy python3-pyelftools
  octave
  bison flex
  libxml2-utils
  clang-format
  locales-all
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# python3-scipy needs the default Boost headers (libboost-dev, 1.74 on Debian
# 12), which conflict with the Boost 1.81 the library builds against. A small
# local package that provides libboost-dev on top of libboost1.81-dev lets
# both stand side by side; it is made here with dpkg-deb and holds no files.
alias_pkg=liboxapi-boost-default
if ! dpkg-query -W -f='${Status}' "$alias_pkg" 2>/dev/null | grep -q 'install ok installed' &&
   ! dpkg-query -W -f='${Status}' libboost-dev 2>/dev/null | grep -q 'install ok installed'; then
  alias_dir=$(mktemp -d)
  trap 'rm -rf "$alias_dir"' EXIT
  mkdir -p "$alias_dir/pkg/DEBIAN"
  printf '%s\n' \
    "Package: $alias_pkg" \
    "Version: 1.81.0" \
    "Architecture: all" \
    "Maintainer: liboxAPI developers <dev@localhost>" \
    "Depends: libboost1.81-dev" \
    "Provides: libboost-dev" \
    "Description: Boost 1.81 as the default Boost development headers" \
    " Lets packages that ask for libboost-dev install beside libboost1.81-dev." \
    >"$alias_dir/pkg/DEBIAN/control"
  dpkg-deb --build "$alias_dir/pkg" "$alias_dir/$alias_pkg.deb" >/dev/null
  chmod -R a+rX "$alias_dir"
  missing+=("$alias_dir/$alias_pkg.deb")
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
