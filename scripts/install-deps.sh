#!/usr/bin/env bash
# Installs the Debian 12 packages Quillbeam needs to build, run and test. Idempotent: does
# nothing when everything is present.
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libre2-dev libboost1.81-dev libboost-url1.81-dev libbrotli-dev brotli libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils imagemagick
  python3 nodejs node-ws openssl
  desktop-file-utils appstream dpkg-dev
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
