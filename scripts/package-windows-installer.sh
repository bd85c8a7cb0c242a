#!/usr/bin/env bash
# package-windows-installer.sh [BUILD-DIR [SETUP-EXE]]: makes the per-user Windows
# installer build/marlowix-<version>-setup-x64.exe (or SETUP-EXE) with NSIS from
# the application folder of scripts/assemble-windows-app.sh (an embeddable Python
# from $MX_PYTHON_DIR included). Without BUILD-DIR a
# release marlowix.exe is cross-built first; with one, the executable built there
# is packed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/release-lib.sh
mx_stage_windows "${1:-}" "${2:-}" setup-x64.exe
# With a Python packed, an upgrade replaces the one installed before.
python=()
[ -f "$stage/Marlowix/runtime/python/python.exe" ] && python=(-DPYTHON)
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSRC="$stage/Marlowix" -DOUTFILE="$out" \
  -DICON="$root/icons/icon.ico" "${python[@]}" packaging/windows/installer.nsi >&2
echo "$out"
