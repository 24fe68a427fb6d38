#!/usr/bin/env bash
# tsan.sh [ctest options...]: builds the game and the tests that run its
# threads together (the application and its main loop, the loading gate, the
# menus, the race, the mixer) under ThreadSanitizer in build/tsan and runs
# them. Any data race reported in the project's own code fails the run;
# tests/tsan.supp lists the reports inside Mesa and SDL that are left alone,
# each with its reason. The content comes from build/release (built first
# when it is missing). Takes about half an hour on two cores; not part of CI.
#
#   bash scripts/tsan.sh                      # every test below
#   bash scripts/tsan.sh -R ScreenGameGLTest  # one of them
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
release=$root/build/release
dir=$root/build/tsan
[ -d "$release/assets" ] || "$root/scripts/build.sh" "$release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRACEGAME_SANITIZE_THREAD=ON \
    -DRACEGAME_BENCH=OFF -DRACEGAME_CONTENT_FROM="$release" >/dev/null
fi
# The tests that share objects between the main thread, the loading thread,
# the mixing thread and SDL's audio thread.
tests=(RacegameGLTest BrixBackendSDLTest BrixGameTest BrixThreadTest BrixFramePacingGLTest BrixModeSwitchGLTest
  BrixInputGLTest BrixAudioTest BrixAudioDiskOutputTest BrixAudioMusicTest GameSoundsMixTest GameRaceTest
  GameMainTest GameShipEffectsTest ScreenLoadingGateTest ScreenGameTest ScreenGameGLTest RaceProgramGLTest
  MenuPagesGLTest ScreenOptionsTest)
cmake --build "$dir" -j "$jobs" --target racegame "${tests[@]}"
pattern="^($(IFS='|'; echo "${tests[*]}"))\$"
# A report makes the program exit with 66 at its end; the second stack of a
# race is kept long enough to name the other thread's access.
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp exitcode=66 history_size=5 second_deadlock_stack=1${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
cd "$dir" && ctest --output-on-failure -j "$jobs" -R "$pattern" "$@"
