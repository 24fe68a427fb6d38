#!/usr/bin/env bash
# fuzz.sh [SECONDS] [NAME...]: builds the libFuzzer targets with clang and runs
# each (or the named ones) for SECONDS (default 60), one per core at a time.
# Any finding fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}; shift || true
# Only the fuzz programs and the libraries they link are built.
dir=$root/build/fuzz
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRACEGAME_FUZZ=ON >/dev/null
fi
cmake --build "$dir" -j "$(nproc)" --target fuzz_targets
shopt -s nullglob
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$root"/build/fuzz/fuzz/*Fuzz; do targets+=("$(basename "$f")"); done
fi
[ ${#targets[@]} -eq 0 ] && { echo "no fuzz targets"; exit 0; }
# Runs one target; its log is kept in build/fuzz/NAME.log.
run_target() {
  local t=$1 corpus="$root/build/fuzz/corpus/$1" seeds=()
  mkdir -p "$corpus"
  [ -d "$root/fuzz/seeds/$t" ] && seeds=("$root/fuzz/seeds/$t")
  echo "fuzzing $t for ${seconds}s"
  if ! (cd "$root/build/fuzz" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "./fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 "$corpus" "${seeds[@]}" >"$root/build/fuzz/$t.log" 2>&1); then
    echo "FINDING in $t:"; tail -n 40 "$root/build/fuzz/$t.log"; return 1
  fi
}
# One target per core at a time.
failed=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
