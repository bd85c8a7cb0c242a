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
version=$(mx_version)

zip=${2:-$root/build/marlowix-$version-windows-x64.zip}
build=$(mx_build_or_release windows "${1:-}")

stage=$(mktemp -d "${TMPDIR:-/tmp}/mx-zip.XXXXXX")
trap 'rm -rf "$stage"' EXIT
bash scripts/assemble-windows-app.sh "$build/app/marlowix.exe" "$stage/Marlowix" >/dev/null
zip=$(mx_absolute "$zip")
rm -f "$zip"
(cd "$stage" && zip -qrX "$zip" Marlowix)
echo "$zip"
