#!/usr/bin/env bash
# Installs the Debian packages the game, its content tools and its tests need.
# Installs only what is missing, so it is cheap to run again.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  # the linker the build uses where it is installed (several times faster)
  lld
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
  # runs i386 programs where the kernel's own 32-bit support is switched off
  qemu-user-static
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
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  [ "$add_i386" -eq 1 ] && $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Some x86-64 kernels are built or booted without 32-bit program support
# (execve of an i386 program then fails with "Exec format error"). There the
# i386 programs (racegame32 and its tests) run through qemu's user-mode i386
# emulator, registered with the kernel for i386 executables, so that they
# start like any program (ctest, Xvfb wrappers and tests that start the game).
i386_loader=/lib/ld-linux.so.2
if [ "$(dpkg --print-architecture)" = amd64 ] && [ -x "$i386_loader" ] && ! "$i386_loader" --help >/dev/null 2>&1; then
  binfmt=/proc/sys/fs/binfmt_misc
  # A machine that does not let us register the emulator (no binfmt_misc, a
  # read-only /proc) still builds racegame32; its tests then cannot run here,
  # which scripts/test.sh says.
  [ -e "$binfmt/register" ] || $sudo mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
  if [ -e "$binfmt/register" ] && [ ! -e "$binfmt/qemu-i386" ]; then
    echo "Registering qemu-i386-static for i386 programs"
    # ELF, 32-bit, little-endian, executable or position-independent, machine 3 (i386).
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' |
      $sudo tee "$binfmt/register" >/dev/null 2>&1 || true
  fi
  "$i386_loader" --help >/dev/null 2>&1 || echo "i386 programs cannot run on this machine: racegame32 builds, its tests do not run" >&2
fi
