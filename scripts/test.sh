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

if [ -f cmake/mingw-w64-x86_64.cmake ]; then
  bash scripts/test-windows.sh
fi
echo "all tests passed"
