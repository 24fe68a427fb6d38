#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test in a normal build,
# the i386 program racegame32 with the tests of what differs between the
# builds (it takes its content from the normal build), every test but four
# long ones (two real-time race tests, the driving test, the damaged-install
# race table) under AddressSanitizer + UndefinedBehaviorSanitizer, and each
# fuzz target briefly. Each phase reports its wall-clock and CPU time.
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

# Debug information is kept to line tables (-g1): file and line in every
# stack and report, at about two thirds of the compile and link time of full
# debug information. Test sources are compiled lighter still (see
# tests/CMakeLists.txt).
echo "== release build and tests"
phase "release build" "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
phase "release tests" run_ctest "$root/build/release"

if [ "$(uname -m)" = x86_64 ]; then
  echo "== i386 build and tests"
  # The i386 program racegame32 and the tests of what differs between the two
  # builds: the i386 seed material, number text without 128-bit integers, file
  # fields and sizes read in 64 bits on a 32-bit program (images, settings,
  # XML, chunk files, track, models, sounds, the network file) and the physics
  # states, which must equal the x86-64 build's pinned hashes. Where the kernel
  # runs no 32-bit programs they run under qemu's user-mode emulator, several
  # times slower than native; scripts/test-i386.sh builds and runs every test
  # of the i386 build (GL tests with Mesa's softpipe), which takes too long for
  # CI. Debug information is left out here: the code is the same -O2 code.
  i386_tests=(BrixRandomGeneratorTest NumberConversionTest VectorMathTest BrixRingBufferTest
    BrixImagePNGTest BrixImageBMPTest BrixImageTGATest BrixImageDDSTest BrixImageJPEGTest ImageAllocationTest
    BrixPreferencesTest BrixXMLTest BrixAssetsTest EngineChunkStreamTest EngineTrackMapTest EngineModelTest
    BrixAudioWAVTest GameFFNNTest EnginePhysicsDeterminismTest)
  i386_dir=$root/build/i386
  if [ ! -f "$i386_dir/build.ninja" ]; then
    cmake -S "$root" -B "$i386_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" -DRACEGAME_CONTENT_FROM="$root/build/release" \
      -DRACEGAME_BENCH=OFF -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" >/dev/null
  fi
  phase "i386 build" cmake --build "$i386_dir" -j "$jobs" --target racegame "${i386_tests[@]}"
  if /lib/ld-linux.so.2 --help >/dev/null 2>&1; then
    pattern="^($(IFS='|'; echo "${i386_tests[*]}"))\$"
    # Of the physics determinism test only the pinned states (one run of each
    # scene): the repeat over another heap, the other half of its time under
    # the emulator, runs in the other two builds.
    GTEST_FILTER=-EnginePhysicsDeterminism.RepeatedRunsOverAnotherHeapAgree \
      phase "i386 tests" run_ctest "$i386_dir" -R "$pattern"
  else
    echo "i386 tests not run: this machine runs no i386 programs (see scripts/install-deps.sh)"
  fi
fi

# The sanitizer build is compiled by clang, optimised lightly (-O1, with
# assertions; the sanitizers' own advice, and several times faster than -O0
# in the tests that drive physics and races) with line tables only; its test
# sources at -O0. Measured on one test source and one library source with
# AddressSanitizer + UndefinedBehaviorSanitizer: clang at -O0 compiles a test
# in a third of gcc's -O1 time, and a library source in two thirds. It takes
# its content from the normal build, as the i386 build does, so the content
# tools are neither built nor run again.
echo "== sanitizer build and tests"
CC=clang CXX=clang++ phase "sanitizer build" "$root/scripts/build.sh" "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug \
  -DRACEGAME_SANITIZE=ON -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  "-DRACEGAME_TEST_COMPILE_OPTIONS=-O0;-g1" -DRACEGAME_CONTENT_FROM="$root/build/release"
# Two tests play a whole race through X key presses (the countdown and the
# engines heard on the audio device, turns and cameras seen in the race's
# state); under the sanitizers a race frame takes seconds and they alone
# would take most of the phase, so they run in the normal build only. The
# race's code runs under the sanitizers in the headless race tests and in
# the game program's own tests. The driving test races every ship through
# whole races to measure the drivers (lap times, finishing); it runs no code
# the headless race and ship tests leave out, and under the sanitizers it
# would take a quarter of the phase, so it too runs in the normal build only.
# So does the damaged-install program's race table (a shader that does not
# parse, the material library cut or short of a material), four games played
# up to the race, more than five minutes of a core under the sanitizers: the
# race set-up's checks of the library run under them in GameRaceSetUpTest,
# and a shader that does not compile is met in the game's loop under them in
# DamagedInstallGLTest.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  phase "sanitizer tests" run_ctest "$root/build/asan" \
  -E '^(RaceProgramGLTest|ScreenGameGLTest|GameDrivingTest|DamagedInstallRaceGLTest)$'

echo "== fuzz targets"
if phase "fuzz" "$root/scripts/fuzz.sh" "${RACEGAME_FUZZ_SECONDS:-10}"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
