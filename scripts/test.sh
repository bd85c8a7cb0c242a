#!/usr/bin/env bash
# Builds everything and runs every test: Linux unit, shell and end-to-end tests
# under Xvfb, the unit tests under sanitizers, and the Windows build and its tests
# under Wine. The Windows side shares nothing with the Linux side and runs
# alongside it; its log follows the Linux results.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
start_s=$SECONDS

jobs=${MX_JOBS:-$(nproc)}
# Ninja compiles a target's own files while the libraries it links still build.
# A build folder made before keeps the generator it was made with.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
mkdir -p build
win_pid=""
asan_build_pid=""
san_pids=""
win_log=build/test-windows.log
cleanup() {
  [ -n "$win_pid" ] && kill -- -"$win_pid" 2>/dev/null || true
  [ -n "$asan_build_pid" ] && kill -- -"$asan_build_pid" 2>/dev/null || true
  [ -n "$san_pids" ] && kill $san_pids 2>/dev/null || true
  stop_xvfb 2>/dev/null || true
}
trap cleanup EXIT
if [ -f cmake/mingw-w64-x86_64.cmake ]; then
  # Its own display and Wine server, in a process group of its own to stop it by.
  env -u DISPLAY MX_JOBS="$jobs" setsid bash scripts/test-windows.sh >"$win_log" 2>&1 &
  win_pid=$!
fi

cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/linux -j "$jobs"

# The sanitizer builds of the unit tests go on while the Linux tests run (the
# window tests run the GTK stack, whose own leaks and races are not ours to chase).
setsid bash -c "cmake --preset linux-asan && cmake --preset linux-tsan &&
  cmake --build build/linux-asan -j $jobs --target unit_tests &&
  cmake --build build/linux-tsan -j $jobs --target unit_tests" >build/linux-san-build.log 2>&1 &
asan_build_pid=$!

# One virtual display for every window test of the Linux run.
source scripts/xvfb.sh
start_xvfb
ctest --test-dir build/linux --output-on-failure -j "$jobs"

# The unit tests once more under AddressSanitizer and UBSan, and under
# ThreadSanitizer, both at once: most of their time is spent waiting out
# deadlines. GLib's own queue locks are invisible to ThreadSanitizer; the
# suppressions file names exactly that.
status=0
wait "$asan_build_pid" || status=$?
asan_build_pid=""
if [ "$status" -ne 0 ]; then
  cat build/linux-san-build.log
  exit "$status"
fi
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/linux-asan --output-on-failure -j "$jobs" -LE window -E "_NOT_BUILT$" \
  >build/linux-asan.log 2>&1 &
asan_pid=$!
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
  ctest --test-dir build/linux-tsan --output-on-failure -j "$jobs" -LE window -E "_NOT_BUILT$" \
  >build/linux-tsan.log 2>&1 &
tsan_pid=$!
san_pids="$asan_pid $tsan_pid"
wait "$asan_pid" || status=$?
wait "$tsan_pid" || status=$?
san_pids=""
echo "---- unit tests under AddressSanitizer and UBSan"
cat build/linux-asan.log
echo "---- unit tests under ThreadSanitizer"
cat build/linux-tsan.log
[ "$status" -eq 0 ] || exit "$status"

if [ -n "$win_pid" ]; then
  wait "$win_pid" || status=$?
  win_pid=""
  echo "---- Windows build and tests (scripts/test-windows.sh)"
  cat "$win_log"
  [ "$status" -eq 0 ] || exit "$status"
fi
echo "all tests passed in $((SECONDS - start_s)) s"
