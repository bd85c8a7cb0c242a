#!/usr/bin/env bash
# Builds everything and runs every test: Linux unit, shell and end-to-end tests
# under Xvfb, then the Windows build and its tests under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh

jobs=$(nproc)
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/linux -j "$jobs"

# One virtual display for every window test of the Linux run.
source scripts/xvfb.sh
start_xvfb
trap stop_xvfb EXIT
ctest --test-dir build/linux --output-on-failure -j "$jobs"

# The unit tests once more under AddressSanitizer and UBSan (the window tests
# run the GTK stack, whose own leaks and races are not ours to chase).
cmake --preset linux-asan >/dev/null
cmake --build build/linux-asan -j "$jobs" --target unit_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/linux-asan --output-on-failure -j "$jobs" -LE window -E "_NOT_BUILT$"

# And under ThreadSanitizer. GLib's own queue locks are invisible to it; the
# suppressions file names exactly that.
cmake --preset linux-tsan >/dev/null
cmake --build build/linux-tsan -j "$jobs" --target unit_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
  ctest --test-dir build/linux-tsan --output-on-failure -j "$jobs" -LE window -E "_NOT_BUILT$"

if [ -f cmake/mingw-w64-x86_64.cmake ]; then
  bash scripts/test-windows.sh
fi
echo "all tests passed"
