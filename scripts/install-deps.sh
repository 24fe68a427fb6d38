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
# The i386 build racegame32: gcc -m32 and Debian's multiarch i386 libraries
# (the game's three, the tests' reference libraries and GoogleTest, and
# Mesa's i386 driver for the GL tests). Multiarch keeps the 64-bit packages.
i386_packages=(
  g++-multilib
  libsdl2-dev:i386 libjpeg-dev:i386 libvorbisidec-dev:i386
  libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386
  libgtest-dev:i386 zlib1g-dev:i386 libpng-dev:i386 libfreetype-dev:i386
)
add_i386=0
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  packages+=("${i386_packages[@]}")
  dpkg --print-foreign-architectures | grep -qx i386 || add_i386=1
fi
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
[ "$add_i386" -eq 1 ] && $sudo dpkg --add-architecture i386
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
