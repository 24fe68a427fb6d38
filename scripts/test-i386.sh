#!/usr/bin/env bash
# Builds the x86-64 build (whose content the i386 build takes) and the i386
# build racegame32, and runs every i386 test, also those that scripts/test.sh
# leaves out when the i386 programs run under an emulator.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
"$root/scripts/build.sh" "$root/build/i386" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" -DRACEGAME_CONTENT_FROM="$root/build/release" -DRACEGAME_BENCH=OFF
cd "$root/build/i386"
ctest --output-on-failure -j "$(nproc)"
