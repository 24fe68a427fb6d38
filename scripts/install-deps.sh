#!/usr/bin/env bash
# Installs the Debian packages the game, its content tools and its tests need.
# Installs only what is missing, so it is cheap to run again.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  libsdl2-dev libvorbisidec-dev libjpeg-dev
  # the sound content tools: Vorbis encoder and speech synthesiser
  libvorbis-dev libespeak-ng-dev
  libgl1 libgl1-mesa-dri libgl-dev mesa-common-dev
  fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  zlib1g-dev libpng-dev libfreetype-dev
  libvorbis-dev
  libqhull-dev
  xvfb xdotool x11-utils imagemagick
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
