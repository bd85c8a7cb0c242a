#!/usr/bin/env bash
# assemble-app.sh BUILD-DIR OUT-DIR: lays out an application folder as the
# launcher expects it: the executable, and beside it the backend and its web
# interface when the source tree has them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: assemble-app.sh BUILD-DIR OUT-DIR}
out=${2:?usage: assemble-app.sh BUILD-DIR OUT-DIR}

exe="$build/app/marlowix"
[ -x "$exe" ] && [ -x "$exe-keeper" ] || { echo "no launcher or keeper at $exe: build first" >&2; exit 1; }
mkdir -p "$out"
# Copies, not symlinks: the launcher finds its folder through /proc/self/exe,
# which resolves links; its keeper (which starts and stops the backend) beside it.
for f in marlowix marlowix-keeper; do
  rm -f "$out/$f"
  ln "$build/app/$f" "$out/$f" 2>/dev/null || cp "$build/app/$f" "$out/$f"
done

if [ -d "$root/demo/server" ]; then
  rm -rf "$out/server"
  cp -r "$root/demo/server" "$out/server"
  find "$out/server" -name __pycache__ -prune -exec rm -rf {} +
  # The backend's interpreter is Debian's own, whose packages hold uvicorn and
  # starlette, reached through a virtual environment of two entries: the launcher
  # finds it at its fixed place whatever python3 comes first on PATH (Debian has
  # no bare "python"), and a backend that needs more than Debian ships can
  # pip-install it there, which Debian's interpreter itself refuses.
  mkdir -p "$out/server/.venv/bin"
  printf '%s\n' "home = /usr/bin" "include-system-site-packages = true" \
    >"$out/server/.venv/pyvenv.cfg"
  ln -s /usr/bin/python3 "$out/server/.venv/bin/python3"
fi
if [ -d "$root/demo/dist/ui" ]; then
  rm -rf "$out/dist/ui"
  mkdir -p "$out/dist"
  cp -r "$root/demo/dist/ui" "$out/dist/ui"
fi
echo "$out"
