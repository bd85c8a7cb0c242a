#!/usr/bin/env bash
# package-linux.sh [BUILD-DIR [TARBALL]]: packs the Linux application folder as
# build/marlowix-<version>-linux-x64.tar.gz (or TARBALL), one top folder Marlowix/
# meant to be unpacked into the user's home. Without BUILD-DIR a release launcher
# is built first; with one, the launcher built there is packed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/release-lib.sh
version=$(mx_version)

tarball=${2:-$root/build/marlowix-$version-linux-x64.tar.gz}
build=$(mx_build_or_release linux "${1:-}")

stage=$(mktemp -d "${TMPDIR:-/tmp}/mx-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
out="$stage/Marlowix"
bash scripts/assemble-app.sh "$build" "$out" >/dev/null
# assemble-app.sh may hard-link the build's programs: strip copies of their own.
for f in marlowix marlowix-keeper; do
  cp --remove-destination "$build/app/$f" "$out/$f"
  strip --strip-all "$out/$f"
done

mkdir -p "$out/icons"
cp icons/32x32.png icons/128x128.png "$out/icons/"
cp icons/128x128@2x.png "$out/icons/256x256.png"
cp icons/icon.svg "$out/icons/marlowix.svg"
install -m 755 packaging/linux/install-desktop-entry.sh "$out/install-desktop-entry.sh"
sed "s/@VERSION@/$version/g" packaging/linux/README.txt >"$out/README.txt"
cp LICENSE "$out/LICENSE"

mkdir -p "$(dirname "$tarball")"
rm -f "$tarball"
tar -C "$stage" --owner=0 --group=0 --numeric-owner --sort=name -czf "$tarball" Marlowix
echo "$tarball"
