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
version=$(mx_version)

setup=${2:-$root/build/marlowix-$version-setup-x64.exe}
build=$(mx_build_or_release windows "${1:-}")

stage=$(mktemp -d "${TMPDIR:-/tmp}/mx-setup.XXXXXX")
trap 'rm -rf "$stage"' EXIT
bash scripts/assemble-windows-app.sh "$build/app/marlowix.exe" "$stage/Marlowix" >/dev/null
setup=$(mx_absolute "$setup")
rm -f "$setup"
# With a Python packed, an upgrade replaces the one installed before.
python=()
[ -f "$stage/Marlowix/runtime/python/python.exe" ] && python=(-DPYTHON)
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSRC="$stage/Marlowix" -DOUTFILE="$setup" \
  -DICON="$root/icons/icon.ico" "${python[@]}" packaging/windows/installer.nsi >&2
echo "$setup"
