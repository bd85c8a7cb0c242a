#!/usr/bin/env bash
# deb_test.sh BUILD-DIR: the Debian package as apt and the archive's checkers see
# it: built from the launcher of BUILD-DIR, its control fields, its files, the
# launcher's hardening, then lintian, appstreamcli and desktop-file-validate.
# No pipefail: the checks pipe into grep -q, which stops reading at the first
# match, and the writer's SIGPIPE would fail a check that passed.
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)

e2e_name=deb
source "$here/lib.sh"
trap cleanup EXIT

source "$root/scripts/release-lib.sh"
version=$(mx_version)
deb="$work/marlowix_${version}_amd64.deb"
bash "$root/scripts/package-deb.sh" "$build" "$deb" >/dev/null || fail "packing failed"

# ---- control fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = marlowix ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version $(field Version), CMake says $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is $(field Architecture)"
depends=$(field Depends)
IFS=',' read -r -a deps <<<"$depends"
has_dep() { # the exact dependency, a version constraint allowed
  local d
  for d in "${deps[@]}"; do
    d=$(echo "$d" | sed 's/^ *//; s/ *$//; s/ *([^)]*)//g')
    [ "$d" = "$1" ] && return 0
  done
  return 1
}
# GStreamer's plugins by name: the engine only recommends the H.264/AAC decoder
# (libav), and an install without recommended packages must still play MP4.
for d in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 python3 python3-uvicorn python3-starlette \
  "fonts-wqy-microhei | fonts-noto-cjk" gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
  gstreamer1.0-libav; do
  has_dep "$d" || fail "Depends lacks \"$d\": $depends"
done

# ---- files
members=$(dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
for m in usr/lib/marlowix/marlowix usr/lib/marlowix/marlowix-keeper usr/lib/marlowix/server/app.py usr/lib/marlowix/server/__init__.py \
  usr/lib/marlowix/dist/ui/index.html usr/share/applications/com.marlowix.desktop.desktop \
  usr/share/metainfo/com.marlowix.desktop.metainfo.xml usr/share/doc/marlowix/copyright \
  usr/share/doc/marlowix/changelog.gz usr/share/man/man1/marlowix.1.gz \
  usr/share/icons/hicolor/32x32/apps/com.marlowix.desktop.png \
  usr/share/icons/hicolor/128x128/apps/com.marlowix.desktop.png \
  usr/share/icons/hicolor/256x256/apps/com.marlowix.desktop.png \
  usr/share/icons/hicolor/scalable/apps/com.marlowix.desktop.svg; do
  echo "$members" | grep -qx "\./$m" || fail "the package has no /$m"
done
echo "$members" | grep -qx '\./usr/bin/marlowix -> \.\./lib/marlowix/marlowix' ||
  fail "/usr/bin/marlowix is not a link to ../lib/marlowix/marlowix"
echo "$members" | grep -Eq '__pycache__|\.venv' && fail "the package carries __pycache__ or .venv"

tree="$work/tree"
dpkg-deb -x "$deb" "$tree"
for size in 32 128 256; do
  got=$(identify -format '%wx%h' "$tree/usr/share/icons/hicolor/${size}x$size/apps/com.marlowix.desktop.png")
  [ "$got" = "${size}x$size" ] || fail "the ${size}x$size icon is $got"
done
# Hardened as Debian builds: PIE, bind-now relro, stack protector, fortified calls.
exe="$tree/usr/lib/marlowix/marlowix"
readelf -h "$exe" | grep -q 'Type: *DYN' || fail "the launcher is not position-independent"
readelf -d "$exe" | grep -q 'BIND_NOW' || fail "the launcher is not linked with -z now"
readelf -lW "$exe" | grep -q GNU_RELRO || fail "the launcher has no RELRO segment"
readelf --dyn-syms -W "$exe" | grep -q '__stack_chk_fail' || fail "no stack protector"
readelf --dyn-syms -W "$exe" | grep -q '_chk@' || fail "no fortified calls"
readelf -S "$exe" | grep -q '\.symtab' && fail "the launcher is not stripped"
grep -q '^License: Expat$' "$tree/usr/share/doc/marlowix/copyright" &&
  grep -q 'Permission is hereby granted, free of charge' "$tree/usr/share/doc/marlowix/copyright" ||
  fail "the copyright file does not carry the MIT (Expat) licence"
zcat "$tree/usr/share/doc/marlowix/changelog.gz" | head -n1 | grep -qF "marlowix ($version)" ||
  fail "the changelog does not start with version $version"

# ---- the desktop entry: valid, started by name, grouped by the window's class
entry="$tree/usr/share/applications/com.marlowix.desktop.desktop"
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Exec)" = marlowix ] || fail "Exec is $(key Exec)"
[ "$(key Icon)" = com.marlowix.desktop ] || fail "Icon is $(key Icon)"
[ "$(key StartupWMClass)" = Marlowix ] || fail "StartupWMClass is $(key StartupWMClass)"

# ---- AppStream: valid (pedantic included), and it names this entry and version
metainfo="$tree/usr/share/metainfo/com.marlowix.desktop.metainfo.xml"
out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || fail "appstreamcli: $out"
grep -q '<launchable type="desktop-id">com.marlowix.desktop.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not name the desktop entry"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version"

# ---- the manual page: what --help points to, and every per-user path the launcher writes
page=$(zcat "$tree/usr/share/man/man1/marlowix.1.gz" | MANWIDTH=200 man -l - 2>/dev/null | col -b)
for p in '$XDG_DATA_HOME/com.marlowix.desktop/' backend-port instance.lock '$XDG_CACHE_HOME/com.marlowix.desktop/' \
  '$XDG_STATE_HOME/com.marlowix.desktop/window-state' '$XDG_STATE_HOME/com.marlowix.desktop/logs/backend.log' \
  '$XDG_DATA_HOME/com.marlowix.desktop/cache/dramabox/webview' --version --help 'EXIT STATUS'; do
  echo "$page" | grep -qF -- "$p" || fail "the manual page does not mention $p"
done

# ---- remove: no configuration files and no postrm, so dpkg forgets the package at
# once (a later purge finds nothing, as the manual page says). A private dpkg root;
# the maintainer scripts run outside it with DPKG_ROOT set.
droot="$work/dpkg-root"
mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates"
touch "$droot/var/lib/dpkg/status" "$droot/var/lib/dpkg/available"
dpkg_here() { dpkg --root="$droot" --force-depends --force-script-chrootless "$@" >"$work/dpkg.out" 2>&1; }
dpkg_here -i "$deb" || fail "dpkg -i: $(cat "$work/dpkg.out")"
mkdir -p "$droot/usr/lib/marlowix/server/__pycache__"
dpkg_here -r marlowix || fail "dpkg -r: $(cat "$work/dpkg.out")"
state=$(dpkg-query --root="$droot" -W -f='${db:Status-Abbrev}' marlowix 2>/dev/null || true)
[ -z "$state" ] || fail "after remove dpkg still knows the package: [$state]"
left=$(find "$droot" -mindepth 1 -not -path "$droot/var" -not -path "$droot/var/lib" -not -path "$droot/var/lib/dpkg*" | head -5)
[ -z "$left" ] || fail "remove left: $left"

# ---- lintian: no error and no warning; informational tags are shown, not failed
lint=$(lintian --info --display-info "$deb" 2>&1 | grep -v 'running with root privileges' || true)
if echo "$lint" | grep -Eq '^[EW]: '; then
  fail "lintian: $(echo "$lint" | grep -E '^[EW]: ')"
fi
echo "ok (lintian informational: $(echo "$lint" | grep -E '^[IP]: ' | sed 's/^[IP]: marlowix: //' | tr '\n' ';'))"
