#!/usr/bin/env bash
# package-windows.sh [BUILD-DIR [ZIP]]: packs the Windows application folder
# (scripts/assemble-windows-app.sh) as build/marlowix-<version>-windows-x64.zip (or
# ZIP), one top folder Marlowix\ (an embeddable Python from $MX_PYTHON_DIR
# included). Without BUILD-DIR a release marlowix.exe is
# cross-built first; with one, the executable built there is packed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/release-lib.sh
mx_stage_windows "${1:-}" "${2:-}" windows-x64.zip
(cd "$stage" && zip -qrX "$out" Marlowix)
echo "$out"
