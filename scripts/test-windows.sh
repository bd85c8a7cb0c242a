#!/usr/bin/env bash
# Cross-builds the Windows targets with MinGW-w64 and runs their tests under Wine,
# in a Wine prefix kept under build/windows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
start_ms=$(($(date +%s%N) / 1000000))
build=build/windows
jobs=${MX_JOBS:-4}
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

# Optimised as the release zip is, and without debug information, which nothing
# reads under Wine and which makes up about a fifth of the build's time.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
# Every target the configure defines is meant to build for Windows.
cmake --build "$build" -j "$jobs"

# Under load Wine now and then loses a test process before it reports (seen once
# in about seven runs, on a pure-logic test): its output then holds no verdict,
# only the start of the case or nothing at all. Such a test, and only such a
# one, runs once more by name; a test that reported its failure is a failure.
junit="$build/ctest-junit.xml"
set +e
ctest --test-dir "$build" -j "$jobs" --output-on-failure --output-junit "$(basename "$junit")"
status=$?
set -e
if [ "$status" -ne 0 ]; then
  [ -f "$junit" ] || exit "$status"
  verdicts=$(/usr/bin/python3 - "$junit" <<'EOF'
import sys
import xml.etree.ElementTree as ET

for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") in ("run", "notrun") and case.find("failure") is None:
        continue
    out = case.findtext("system-out") or ""
    reported = "[       OK ]" in out or "[  FAILED  ]" in out or "[  SKIPPED ]" in out
    lost = not reported and (not out.strip() or "[ RUN      ]" in out)
    print(("lost " if lost else "failed ") + case.get("name"))
EOF
  )
  echo "$verdicts" | grep -q '^failed ' && exit "$status"
  while read -r _ name; do
    [ -n "$name" ] || continue
    echo "Wine lost $name before it reported: running it once more" >&2
    ctest --test-dir "$build" --output-on-failure -R "^$(printf '%s' "$name" | sed 's/[][\\.^$*+?(){}|]/\\&/g')\$"
  done <<<"$verdicts"
fi
echo "windows build and tests took $(( ($(date +%s%N) / 1000000 - start_ms) / 1000 )) s" >&2
