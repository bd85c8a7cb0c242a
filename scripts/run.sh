#!/usr/bin/env bash
# Builds the launcher, lays out an application folder and starts it. With a
# display: a real window. Without one: under Xvfb, a screenshot, then a close
# as a window manager would send it, and the exit code.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh

build="$root/build/linux"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target marlowix
app="$root/build/app"
bash scripts/assemble-app.sh "$build" "$app" >/dev/null
echo "application folder: $app"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  set +e
  "$app/marlowix"
  code=$?
  echo "marlowix exited with code $code"
  exit "$code"
fi

# No display: the helper that sends WM_DELETE_WINDOW, built beside the tests.
wm_close="$build/tests/tools/wm_close"
if [ ! -x "$wm_close" ]; then
  mkdir -p "$(dirname "$wm_close")"
  cc -O2 -o "$wm_close" tests/tools/wm_close.c -lX11
fi

source scripts/xvfb.sh
start_xvfb
trap stop_xvfb EXIT
echo "no display: running under Xvfb on $DISPLAY"

log=$(mktemp /tmp/marlowix-run.XXXXXX.log)
"$app/marlowix" 2>"$log" &
pid=$!

window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name '^Marlowix$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "the window did not appear" >&2
  cat "$log" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi

# With a backend beside the launcher, wait for the hand-over line first.
if [ -d "$app/server" ]; then
  for _ in $(seq 300); do
    grep -q "Marlowix http://127.0.0.1:" "$log" && break
    grep -q "后台启动失败" "$log" && break
    sleep 0.1
  done
  sleep 1.5
else
  sleep 2
fi

shot="$root/build/marlowix-screenshot.png"
import -window root "$shot"
echo "screenshot: $shot"

"$wm_close" "$window"
set +e
code=""
for _ in $(seq 200); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    code=$?
    break
  fi
  sleep 0.1
done
set -e
if [ -z "$code" ]; then
  echo "the launcher did not end after the close request" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi
[ -s "$log" ] && { echo "standard error of the launcher:"; cat "$log"; }
rm -f "$log"
echo "marlowix exited with code $code"
exit "$code"
