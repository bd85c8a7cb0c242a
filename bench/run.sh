#!/usr/bin/env bash
# bench/run.sh [N]: exec -> window mapped and exec -> start page painted, the
# launcher against a bare WebKitGTK window on the same page, N rounds (each
# round runs both, alternating which goes first), on a fresh Xvfb. Prints every
# round, the medians, their ratio and the range of the per-round ratios, and the
# UI process's peak resident size.
# MX_BENCH_DISPLAY=:NN picks the Xvfb display (default: the first free from :90).
# MX_BENCH_BEFORE=PATH adds another launcher build (the one before a change) to
# every round, the three rotating their order, and compares the two launchers too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-15}
build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARLOWIX_BUILD_BENCH=ON \
  -DMARLOWIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 --target marlowix marlowix-keeper bench_bare_window paint_probe >/dev/null

work=$(mktemp -d /tmp/mx-bench.XXXXXX)
# What the start page looks like while a backend starts: a built interface and
# an interpreter that stays quiet past the measurement, so no failure text
# changes the page (showing one costs a second paint).
lay_out() { # DIR LAUNCHER
  mkdir -p "$1/dist/ui" "$1/server/.venv/bin"
  cp "$2" "$1/marlowix"
  # The keeper the launcher starts its backend through, where the build has one.
  if [ -f "$(dirname "$2")/marlowix-keeper" ]; then cp "$(dirname "$2")/marlowix-keeper" "$1/"; fi
  echo '<!doctype html>' >"$1/dist/ui/index.html"
  printf '#!/bin/sh\nexec sleep 60\n' >"$1/server/.venv/bin/python3"
  chmod +x "$1/server/.venv/bin/python3"
}
lay_out "$work/app" "$build/app/marlowix"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"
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

before="${MX_BENCH_BEFORE:-}"
[ -n "$before" ] && lay_out "$work/before" "$before"

# One unmeasured run each: the first start fills caches and the profile.
probe "$work/app/marlowix" >/dev/null
probe "$build/bench/bench_bare_window" >/dev/null
[ -n "$before" ] && probe "$work/before/marlowix" >/dev/null

echo "# load: $(uptime)"
rounds="$work/rounds"
echo "# exec->mapped_ms exec->painted_ms peak_rss_MiB" | tee "$work/before-bare" "$work/after-before" >"$rounds"
programs=("$work/app/marlowix" "$build/bench/bench_bare_window")
[ -n "$before" ] && programs+=("$work/before/marlowix")
for i in $(seq "$n"); do
  # Rotate which program goes first, so none always gets the warmer machine.
  declare -A got=()
  count=${#programs[@]}
  for k in $(seq 0 $((count - 1))); do
    p=${programs[$(((i + k) % count))]}
    got[$p]=$(probe "$p" | fields)
    sleep 0.3
  done
  l=${got[$work/app/marlowix]} b=${got[$build/bench/bench_bare_window]}
  echo "$l | $b" >>"$rounds"
  if [ -n "$before" ]; then
    o=${got[$work/before/marlowix]}
    echo "$o | $b" >>"$work/before-bare"
    echo "$l | $o" >>"$work/after-before"
    echo "round $i: launcher map/paint/rss $l | bare window $b | before $o"
  else
    echo "round $i: launcher map/paint/rss $l | bare window $b"
  fi
  unset got
done
echo "# load: $(uptime)"
python3 "$root/bench/stats.py" launcher bare "$rounds"
if [ -n "$before" ]; then
  python3 "$root/bench/stats.py" before bare "$work/before-bare"
  python3 "$root/bench/stats.py" after before "$work/after-before"
fi
