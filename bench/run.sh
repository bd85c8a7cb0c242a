#!/usr/bin/env bash
# bench/run.sh [N]: exec -> window mapped and exec -> start page painted, the
# launcher against a bare WebKitGTK window on the same page, N rounds (each
# round runs both, alternating which goes first), on a fresh Xvfb. Prints every
# round, the medians, their ratio and the range of the per-round ratios, and the
# UI process's peak resident size.
# MX_BENCH_DISPLAY=:NN picks the Xvfb display (default: the first free from :90).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-15}
build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARLOWIX_BUILD_BENCH=ON \
  -DMARLOWIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 --target marlowix marlowix-keeper bench_bare_window paint_probe >/dev/null

work=$(mktemp -d /tmp/mx-bench.XXXXXX)
mkdir -p "$work/app"
cp "$build/app/marlowix" "$build/app/marlowix-keeper" "$work/app/"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
source "$root/scripts/xvfb.sh"
if [ -n "${MX_BENCH_DISPLAY:-}" ]; then
  Xvfb "$MX_BENCH_DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  MX_XVFB_PID=$!
  export DISPLAY=$MX_BENCH_DISPLAY
else
  unset MX_KEEP_DISPLAY
  start_xvfb
fi
trap 'stop_xvfb; rm -rf "$work"' EXIT
sleep 1

# A pixel inside the top-left of the centred 1080x800 client area; the page
# colour appears there when the page paints.
probe() { "$build/bench/paint_probe" 430 150 101014 30000 "$@"; }
# "map M paint P hwm K" -> "M P K/1024"
fields() { awk '{printf "%s %s %.1f", $2, $4, $6 / 1024}'; }

# One unmeasured run each: the first start fills caches and the profile.
probe "$work/app/marlowix" >/dev/null
probe "$build/bench/bench_bare_window" >/dev/null

echo "# load: $(uptime)"
rounds="$work/rounds"
echo "# exec->mapped_ms exec->painted_ms peak_rss_MiB" >"$rounds"
for i in $(seq "$n"); do
  # Alternate which program goes first, so neither always gets the warmer machine.
  if ((i % 2)); then
    l=$(probe "$work/app/marlowix" | fields)
    sleep 0.3
    b=$(probe "$build/bench/bench_bare_window" | fields)
  else
    b=$(probe "$build/bench/bench_bare_window" | fields)
    sleep 0.3
    l=$(probe "$work/app/marlowix" | fields)
  fi
  sleep 0.3
  echo "$l | $b" >>"$rounds"
  echo "round $i: launcher map/paint/rss $l | bare window $b"
done
echo "# load: $(uptime)"
python3 "$root/bench/stats.py" launcher bare "$rounds"
