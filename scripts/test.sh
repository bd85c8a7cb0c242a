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
san_pids=""
win_log=build/test-windows.log
cleanup() {
  [ -n "$win_pid" ] && kill -- -"$win_pid" 2>/dev/null || true
  [ -n "$san_pids" ] && kill $san_pids 2>/dev/null || true
  stop_xvfb 2>/dev/null || true
}
trap cleanup EXIT
if [ -f cmake/mingw-w64-x86_64.cmake ]; then
  # Its own display and Wine server, in a process group of its own to stop it by.
  # Half the slots: it has time to spare, and more compilers than cores make
  # every build slower.
  env -u DISPLAY MX_JOBS=$(((jobs + 1) / 2)) setsid bash scripts/test-windows.sh >"$win_log" 2>&1 &
  win_pid=$!
fi

# Every Linux build first, then every Linux test run at once: the tests wait out
# real deadlines and page loads, which a compiler running beside them stretches.
# The sanitizer builds are of the unit tests only (the window tests run the GTK
# stack, whose own leaks and races are not ours to chase; a release package is
# made from the plain build).
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/linux -j "$jobs"
for preset in linux-asan linux-tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$jobs" --target unit_tests slow_unit_tests
done

# The sanitizer runs go alongside the Linux run; each is a few processes that
# mostly wait out deadlines. GLib's own queue locks are invisible to
# ThreadSanitizer; the suppressions file names exactly that. Tests that stand in
# for a launcher fork a child that then starts threads (the keeper's watch),
# which ThreadSanitizer would refuse (die_after_fork).
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/linux-asan --output-on-failure -j "$jobs" -LE 'window|release' -E "_NOT_BUILT$" \
  >build/linux-asan.log 2>&1 &
asan_pid=$!
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$root/tests/tsan.supp" \
  ctest --test-dir build/linux-tsan --output-on-failure -j "$jobs" -LE 'window|release' -E "_NOT_BUILT$" \
  >build/linux-tsan.log 2>&1 &
tsan_pid=$!
san_pids="$asan_pid $tsan_pid"

# One virtual display for every window test of the Linux run.
source scripts/xvfb.sh
start_xvfb
status=0
ctest --test-dir build/linux --output-on-failure -j "$jobs" || status=$?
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
