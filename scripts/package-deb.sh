#!/usr/bin/env bash
# package-deb.sh [BUILD-DIR [DEB]]: builds the Debian package
# build/marlowix_<version>_amd64.deb (or DEB): the launcher and the demo backend
# under /usr/lib/marlowix, /usr/bin/marlowix, the desktop entry, the icons, the
# AppStream metainfo, the manual page and the copyright. Without BUILD-DIR a
# release launcher is built with Debian's build flags first; with one, the
# launcher built there is packed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/release-lib.sh
version=$(mx_version)

deb=${2:-$root/build/marlowix_${version}_amd64.deb}
build=$(mx_build_or_release linux "${1:-}")
[ -x "$build/app/marlowix" ] && [ -x "$build/app/marlowix-keeper" ] ||
  { echo "no launcher or keeper in $build/app: build first" >&2; exit 1; }

stage=$(mktemp -d "${TMPDIR:-/tmp}/mx-deb.XXXXXX")
trap 'rm -rf "$stage"' EXIT
pkg="$stage/pkg"
lib="$pkg/usr/lib/marlowix"
doc="$pkg/usr/share/doc/marlowix"
umask 022

# ---- the program and the demo backend; the backend runs on the system's python3
# The keeper that starts and stops the backend lives beside the launcher.
for f in marlowix marlowix-keeper; do
  install -D -m 755 "$build/app/$f" "$lib/$f"
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$lib/$f"
done
cp -r demo/server "$lib/server"
cp -r demo/dist "$lib/dist"
find "$lib" \( -name __pycache__ -o -name .venv \) -prune -exec rm -rf {} +
find "$lib/server" "$lib/dist" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
mkdir -p "$pkg/usr/bin"
ln -s ../lib/marlowix/marlowix "$pkg/usr/bin/marlowix"

# ---- desktop integration
share="$pkg/usr/share"
install -D -m 644 packaging/debian/com.marlowix.desktop.desktop "$share/applications/com.marlowix.desktop.desktop"
install -D -m 644 icons/32x32.png "$share/icons/hicolor/32x32/apps/com.marlowix.desktop.png"
install -D -m 644 icons/128x128.png "$share/icons/hicolor/128x128/apps/com.marlowix.desktop.png"
install -D -m 644 icons/128x128@2x.png "$share/icons/hicolor/256x256/apps/com.marlowix.desktop.png"
install -D -m 644 icons/icon.svg "$share/icons/hicolor/scalable/apps/com.marlowix.desktop.svg"
# The release date is the last commit's, so a rebuild makes the same file.
date=$(git -C "$root" log -1 --format=%cs 2>/dev/null || date -u +%F)
mkdir -p "$share/metainfo"
sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$date/g" packaging/debian/com.marlowix.desktop.metainfo.xml.in \
  >"$share/metainfo/com.marlowix.desktop.metainfo.xml"

# ---- documentation: manual page, changelog, copyright
mkdir -p "$share/man/man1" "$doc"
sed "s/@VERSION@/$version/g" packaging/debian/marlowix.1 | gzip -9n >"$share/man/man1/marlowix.1.gz"
stamp=$(git -C "$root" log -1 --format=%cD 2>/dev/null || date -uR)
printf '%s\n' "marlowix ($version) unstable; urgency=medium" "" "  * Release $version." "" \
  " -- Marlowix developers <dev@marlowix.com>  $stamp" | gzip -9n >"$doc/changelog.gz"
{
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: marlowix"
  echo "Upstream-Contact: Marlowix developers <dev@marlowix.com>"
  echo
  echo "Files: *"
  echo "Copyright: 2026 Marlowix developers"
  echo "License: Expat"
  echo
  echo "License: Expat"
  # The licence text below its title, copyright line and the empty lines after them,
  # empty lines as " .".
  tail -n +5 LICENSE | sed -e 's/^$/./' -e 's/^/ /'
} >"$doc/copyright"

# ---- control: shared-library dependencies as dpkg-shlibdeps finds them
mkdir -p "$stage/src/debian" "$pkg/DEBIAN"
printf 'Source: marlowix\n\nPackage: marlowix\nArchitecture: amd64\n' >"$stage/src/debian/control"
shlibs=$(cd "$stage/src" && dpkg-shlibdeps -O "$lib/marlowix" "$lib/marlowix-keeper" 2>"$stage/shlibdeps.err" |
  sed -n 's/^shlibs:Depends=//p') || { cat "$stage/shlibdeps.err" >&2; exit 1; }
[ -n "$shlibs" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }
size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@SIZE@/$size/" -e "s/@SHLIBS@/$shlibs/" packaging/debian/control.in \
  >"$pkg/DEBIAN/control"
install -m 755 packaging/debian/prerm "$pkg/DEBIAN/prerm"
(cd "$pkg" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$pkg/DEBIAN/md5sums"
chmod 644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"

mkdir -p "$(dirname "$deb")"
rm -f "$deb"
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s) \
  dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
echo "$deb"
