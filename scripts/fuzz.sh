#!/usr/bin/env bash
# fuzz.sh [SECONDS] [NAME...]: builds the libFuzzer targets with clang and runs
# each (or the named ones) for SECONDS (default 60). Any finding fails the run.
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
failed=0
for t in "${targets[@]}"; do
  corpus="$root/build/fuzz/corpus/$t"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/fuzz/seeds/$t" ] && seeds=("$root/fuzz/seeds/$t")
  echo "fuzzing $t for ${seconds}s"
  if ! (cd "$root/build/fuzz" && ASAN_OPTIONS=detect_leaks=1 "./fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 "$corpus" "${seeds[@]}" >"$root/build/fuzz/$t.log" 2>&1); then
    echo "FINDING in $t:"; tail -n 40 "$root/build/fuzz/$t.log"; failed=1
  fi
done
exit $failed
