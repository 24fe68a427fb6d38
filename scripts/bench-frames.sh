#!/usr/bin/env bash
# bench-frames.sh OLD NEW [REPS] [CPUS]: the race-frame benchmarks of two build
# trees (each built with its own content), run alternately so that both meet
# the same machine: GameRaceFrameGLBench (the game's race, whole frame and per
# stage) and RaceFrameGLBench (the still grid scene), at 1280x720 and
# 1920x1080, with llvmpipe's own threads and with one (LP_NUM_THREADS=0),
# REPS times (default 3), pinned to CPUS (default 2,3). Prints, per benchmark,
# the minimum process CPU milliseconds per frame of each tree and NEW/OLD, then
# the per-stage minimums. The JSON of every run is kept in NEW/bench-frames/.
#
#   git worktree add ../old <commit> && scripts/build.sh ../old/build/release ...
#   bash scripts/bench-frames.sh ../old/build/release build/release
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: bench-frames.sh OLD NEW [REPS] [CPUS]" >&2; exit 2; }
old=$(cd "$1" && pwd) new=$(cd "$2" && pwd) reps=${3:-3} cpus=${4:-2,3}
out=$new/bench-frames
rm -rf "$out" && mkdir -p "$out"
for rep in $(seq 1 "$reps"); do
  for size in 1280x720 1920x1080; do
    for threads in default 0; do
      for tree in old new; do
        dir=$old
        [ "$tree" = new ] && dir=$new
        vars=(RACEGAME_BENCH_SIZE="$size")
        [ "$threads" = 0 ] && vars+=(LP_NUM_THREADS=0)
        env "${vars[@]}" taskset -c "$cpus" "$root/tests/with-xvfb.sh" "$dir/bench/GameRaceFrameGLBench" \
          --benchmark_filter='^GameRaceFrame(Stages)?/0/' --benchmark_format=json \
          >"$out/game-$tree-$size-$threads-$rep.json" 2>/dev/null
        env "${vars[@]}" taskset -c "$cpus" "$root/tests/with-xvfb.sh" "$dir/bench/RaceFrameGLBench" \
          --benchmark_filter='^RaceFrame/0/' --benchmark_format=json \
          >"$out/still-$tree-$size-$threads-$rep.json" 2>/dev/null
      done
    done
  done
done
python3 - "$out" <<'EOF'
import collections, glob, json, os, sys
cpu = collections.defaultdict(list)
stages = collections.defaultdict(lambda: collections.defaultdict(list))
for f in glob.glob(os.path.join(sys.argv[1], '*.json')):
    _, tree, size, threads, _ = os.path.basename(f)[:-5].split('-')
    try:
        runs = json.load(open(f))['benchmarks']
    except (ValueError, KeyError):
        print(f'no result in {f}')
        continue
    for b in runs:
        name = b['name'].split('/')[0]
        cpu[(name, size, threads, tree)].append(b['cpu_time'])
        if name.endswith('Stages'):
            for k, v in b.items():
                if k.endswith('_cpu'):
                    stages[(size, threads, tree)][k[:-4]].append(v)
print('| bench | size | llvmpipe threads | old | new | new/old |\n|---|---|---|---|---|---|')
for key in sorted({k[:3] for k in cpu}):
    o, n = cpu.get(key + ('old',)), cpu.get(key + ('new',))
    if o and n:
        print(f'| {key[0]} | {key[1]} | {key[2]} | {min(o):.1f} | {min(n):.1f} | {min(n) / min(o):.3f} |')
for key in sorted({k[:2] for k in stages}):
    o, n = stages.get(key + ('old',)), stages.get(key + ('new',))
    if not o or not n:
        continue
    print(f'\nGameRaceFrameStages {key[0]}, threads {key[1]} (CPU ms, minimum per stage)')
    print('| stage | old | new |\n|---|---|---|')
    for k in sorted(o):
        if k in n and max(o[k]) > 0:
            print(f'| {k} | {min(o[k]):.1f} | {min(n[k]):.1f} |')
    print(f'| sum | {sum(min(v) for v in o.values()):.1f} | {sum(min(v) for v in n.values()):.1f} |')
EOF
