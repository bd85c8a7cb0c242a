#!/usr/bin/env bash
# bench/run.sh [N]: exec -> start page painted, the launcher against a bare
# WebKitGTK window on the same page, N runs each (alternating), on a fresh Xvfb.
# Prints every run, the medians and their ratio.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-7}
build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARLOWIX_BUILD_BENCH=ON \
  -DMARLOWIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target marlowix bench_bare_window paint_probe >/dev/null

work=$(mktemp -d /tmp/mx-bench.XXXXXX)
mkdir -p "$work/app"
cp "$build/app/marlowix" "$work/app/marlowix"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
source "$root/scripts/xvfb.sh"
unset MX_KEEP_DISPLAY
start_xvfb
trap 'stop_xvfb; rm -rf "$work"' EXIT
sleep 0.5

# A pixel inside the top-left of the centred 1080x800 client area; the page
# colour appears there when the page paints.
probe() { "$build/bench/paint_probe" 430 150 101014 30000 "$@"; }

# One unmeasured run each: the first start fills caches and the profile.
probe "$work/app/marlowix" >/dev/null
probe "$build/bench/bench_bare_window" >/dev/null

launcher=() bare=()
for i in $(seq "$n"); do
  launcher+=("$(probe "$work/app/marlowix")")
  sleep 0.3
  bare+=("$(probe "$build/bench/bench_bare_window")")
  sleep 0.3
  echo "run $i: launcher ${launcher[-1]} ms, bare window ${bare[-1]} ms"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
ml=$(median "${launcher[@]}")
mb=$(median "${bare[@]}")
echo "median exec -> start page painted: launcher $ml ms, bare window $mb ms, ratio $(awk "BEGIN{printf \"%.2f\", $ml/$mb}") (N=$n)"
