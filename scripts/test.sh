#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice (a normal
# build and one under AddressSanitizer + UndefinedBehaviorSanitizer), and runs
# each fuzz target briefly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/install-deps.sh"

echo "== release build and tests"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$root/build/release" && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build and tests"
"$root/scripts/build.sh" "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DRACEGAME_SANITIZE=ON
(cd "$root/build/asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$jobs")

echo "== fuzz targets"
"$root/scripts/fuzz.sh" "${RACEGAME_FUZZ_SECONDS:-10}"
