#!/usr/bin/env bash
# Cross-builds the Windows targets with MinGW-w64 and runs their tests under Wine,
# in a Wine prefix kept under build/windows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
start_ms=$(($(date +%s%N) / 1000000))
build=build/windows
mkdir -p "$build"

# The prefix is also used by the build: test discovery runs the test programs.
export WINEPREFIX="$root/$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

source scripts/xvfb.sh
cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "${MX_XVFB_PID:-}" ]; then stop_xvfb; fi
}
trap cleanup EXIT

# Wine's GUI parts need a display before the prefix's first process.
if [ -z "${DISPLAY:-}" ]; then
  start_xvfb
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating the Wine prefix $WINEPREFIX" >&2
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi

# One server for the whole run: without it every Wine process pays for a start.
# A server left over from an interrupted run of this prefix is replaced.
if ! wineserver -p 2>/dev/null; then
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p
fi
# Start the session's background processes now, detached from every pipe: those
# started by a test's first process would keep the test's output pipe open.
wine cmd /c exit </dev/null >/dev/null 2>&1

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Every target the configure defines is meant to build for Windows.
cmake --build "$build" -j 4

# Under load Wine now and then loses a test process before it reports (seen once
# in about seven runs, on a pure-logic test); such a test gets one more run, and
# its first output stays in the log.
ctest --test-dir "$build" -j 4 --output-on-failure --repeat until-pass:2
echo "windows build and tests took $(( ($(date +%s%N) / 1000000 - start_ms) / 1000 )) s" >&2
