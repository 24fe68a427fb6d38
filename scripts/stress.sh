#!/usr/bin/env bash
# stress.sh [-n RUNS] [-c CPUS] [-b BUSY] [-d BUILD] TEST...: runs each named
# ctest test RUNS times in a row (default 20) pinned to the processors CPUS
# (default 0,1) while BUSY endless loops (default 2) run on the same
# processors, as on a small CI machine with other work on it. Stops a test at
# its first failure and keeps that run's output in BUILD/stress/NAME.log.
# Prints a line per test: NAME passed K of N (and how long the runs took).
#
#   bash scripts/stress.sh ScreenGameGLTest RaceProgramGLTest
#   bash scripts/stress.sh -n 5 -c 2,3 -b 0 MenuPagesGLTest
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=20 cpus=0,1 busy=2 build=$root/build/release
while getopts n:c:b:d: opt; do
  case $opt in
    n) runs=$OPTARG ;; c) cpus=$OPTARG ;; b) busy=$OPTARG ;; d) build=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: stress.sh [-n RUNS] [-c CPUS] [-b BUSY] [-d BUILD] TEST..." >&2; exit 2; }
mkdir -p "$build/stress"
loops=()
for _ in $(seq 1 "$busy"); do
  taskset -c "$cpus" sh -c 'while :; do :; done' &
  loops+=($!)
done
trap '[ ${#loops[@]} -gt 0 ] && kill "${loops[@]}" 2>/dev/null' EXIT
status=0
for test in "$@"; do
  passed=0 start=$(date +%s) slowest=0
  for run in $(seq 1 "$runs"); do
    begin=$(date +%s)
    if (cd "$build" && taskset -c "$cpus" ctest -R "^$test\$" --output-on-failure) >"$build/stress/$test.log" 2>&1; then
      passed=$((passed + 1))
    else
      echo "$test failed on run $run; its output is in $build/stress/$test.log"
      status=1
      break
    fi
    took=$(($(date +%s) - begin))
    [ "$took" -gt "$slowest" ] && slowest=$took
  done
  echo "$test passed $passed of $runs in $(($(date +%s) - start)) s (slowest run ${slowest} s)"
done
exit $status
