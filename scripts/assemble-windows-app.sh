#!/usr/bin/env bash
# assemble-windows-app.sh MARLOWIX-EXE OUT-DIR: lays out the Windows application
# folder: the stripped executable and, beside it, the demo backend, its web
# interface, a README, and the folders a user fills (an embeddable Python, the
# web-runtime installers) with a note saying what goes in them. Installers found
# in $MX_WEBVIEW2_DIR (default vendor/webview2 in the project) are included, and
# so is an embeddable Python: the folder $MX_PYTHON_DIR (default vendor/python),
# when it holds python.exe, becomes runtime\python.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/release-lib.sh"
exe=${1:?usage: assemble-windows-app.sh MARLOWIX-EXE OUT-DIR}
out=${2:?usage: assemble-windows-app.sh MARLOWIX-EXE OUT-DIR}
version=$(mx_version)
crlf() { sed 's/$/\r/'; }

rm -rf "$out"
mkdir -p "$out"
cp "$exe" "$out/marlowix.exe"
x86_64-w64-mingw32-strip "$out/marlowix.exe"

cp -r "$root/demo/server" "$out/server"
find "$out/server" \( -name __pycache__ -o -name .venv \) -prune -exec rm -rf {} +
mkdir -p "$out/dist"
cp -r "$root/demo/dist/ui" "$out/dist/ui"
sed "s/@VERSION@/$version/g" "$root/packaging/windows/README.txt" | crlf >"$out/README.txt"
crlf <"$root/LICENSE" >"$out/LICENSE.txt"

mkdir -p "$out/runtime/python" "$out/vendor/webview2"
python=${MX_PYTHON_DIR:-$root/vendor/python}
if [ -f "$python/python.exe" ]; then
  cp -r "$python/." "$out/runtime/python/"
  find "$out/runtime/python" -name __pycache__ -prune -exec rm -rf {} +
else
  printf '%s\n' \
    "An embeddable Python for Windows x64 goes here: runtime\\python\\python.exe," \
    "with uvicorn and starlette installed (README.txt in the Marlowix folder says how)." \
    "Without it, server\\.venv\\Scripts\\python.exe is used, then python.exe on PATH." |
    crlf >"$out/runtime/python/README.txt"
fi
printf '%s\n' \
  "Put MicrosoftEdgeWebview2Setup.exe (online) and/or" \
  "MicrosoftEdgeWebView2RuntimeInstallerX64.exe (offline) here." \
  "Marlowix runs one of them silently when the web runtime is missing." |
  crlf >"$out/vendor/webview2/README.txt"
webview2=${MX_WEBVIEW2_DIR:-$root/vendor/webview2}
for f in MicrosoftEdgeWebview2Setup.exe MicrosoftEdgeWebView2RuntimeInstallerX64.exe; do
  [ -f "$webview2/$f" ] && cp "$webview2/$f" "$out/vendor/webview2/$f"
done
echo "$out"
