#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test in a normal build,
# in the i386 build racegame32 (which takes its content from the normal build)
# and under AddressSanitizer + UndefinedBehaviorSanitizer, and runs each fuzz
# target briefly. Each phase reports its wall-clock and CPU time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/install-deps.sh"

# phase NAME COMMAND...: runs the command and reports its time.
phase() {
  local name=$1 TIMEFORMAT
  shift
  TIMEFORMAT="== $name: %0R s wall, %0U s user, %0S s system"
  time "$@"
}

passed=0
failed=0
# run_ctest DIR [ctest options...]: runs ctest in a build tree and adds its
# counts to the totals.
run_ctest() {
  local dir=$1 log status
  shift
  log=$(mktemp)
  set +e
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@") 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  local total bad
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  bad=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
  rm -f "$log"
  passed=$((passed + ${total:-0} - ${bad:-0}))
  failed=$((failed + ${bad:-0}))
  # ctest itself failing without a count (no tests found, a crash) is a failure too.
  if [ "$status" -ne 0 ] && [ "${bad:-0}" -eq 0 ]; then failed=$((failed + 1)); fi
  return 0
}

echo "== release build and tests"
phase "release build" "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
phase "release tests" run_ctest "$root/build/release"

if [ "$(uname -m)" = x86_64 ]; then
  echo "== i386 build and tests"
  phase "i386 build" "$root/scripts/build.sh" "$root/build/i386" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" -DRACEGAME_CONTENT_FROM="$root/build/release" -DRACEGAME_BENCH=OFF
  # Where the kernel runs no 32-bit programs, the i386 tests run under an
  # emulator, several times slower. Two long game tests whose subject is the
  # same in both builds (a computer driver's laps, the ships' track sensors)
  # then run only with RACEGAME_I386_TESTS=all (scripts/test-i386.sh).
  i386_skip=()
  if [ "${RACEGAME_I386_TESTS:-}" != all ] && [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    i386_skip=(-E '^(GameDrivingTest|GameShipSensorsTest)$')
  fi
  phase "i386 tests" run_ctest "$root/build/i386" "${i386_skip[@]}"
fi

echo "== sanitizer build and tests"
phase "sanitizer build" "$root/scripts/build.sh" "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DRACEGAME_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  phase "sanitizer tests" run_ctest "$root/build/asan"

echo "== fuzz targets"
if phase "fuzz" "$root/scripts/fuzz.sh" "${RACEGAME_FUZZ_SECONDS:-10}"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
