#!/usr/bin/env bash
# Cross-builds marlowix.exe and packs a Windows application folder as a zip:
# the executable and, beside it, the folders a user ships with it. What cannot be
# made here (a Windows Python runtime, the web-runtime installers) is left as an
# empty folder with a note saying what belongs in it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh

build=build/windows-release
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMARLOWIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target marlowix

out="$root/build/windows-app/Marlowix"
rm -rf "$out"
mkdir -p "$out"
cp "$build/app/marlowix.exe" "$out/"
x86_64-w64-mingw32-strip "$out/marlowix.exe"

cp -r demo/server "$out/server"
find "$out/server" -name __pycache__ -prune -exec rm -rf {} +
mkdir -p "$out/dist"
cp -r demo/dist/ui "$out/dist/ui"

mkdir -p "$out/runtime/python" "$out/vendor/webview2"
printf '%s\r\n' \
  "An embedded Python for Windows x64 goes here: runtime\\python\\python.exe," \
  "with uvicorn and the backend's other packages installed." \
  "Without it, server\\.venv\\Scripts\\python.exe is used, then python.exe on PATH." \
  >"$out/runtime/python/README.txt"
printf '%s\r\n' \
  "Put MicrosoftEdgeWebview2Setup.exe (online) and/or" \
  "MicrosoftEdgeWebView2RuntimeInstallerX64.exe (offline) here." \
  "Marlowix runs one of them silently when the web runtime is missing." \
  >"$out/vendor/webview2/README.txt"

zip="$root/build/marlowix-windows-x64.zip"
rm -f "$zip"
(cd "$(dirname "$out")" && zip -qr "$zip" "$(basename "$out")")
echo "$zip"
