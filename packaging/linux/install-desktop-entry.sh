#!/usr/bin/env bash
# install-desktop-entry.sh [--uninstall]: registers this Marlowix folder for the
# current user, or takes the registration away again. Writes a desktop entry and
# the icons under $XDG_DATA_HOME (default ~/.local/share) and nothing elsewhere.
# Run it again after moving the folder: the entry holds its absolute path.
set -euo pipefail

mode=install
case "${1:-}" in
"") ;;
--uninstall) mode=uninstall ;;
*)
  echo "usage: $0 [--uninstall]" >&2
  exit 2
  ;;
esac

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)

# A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
data=${XDG_DATA_HOME:-}
if [ "${data#/}" = "$data" ]; then
  [ -n "${HOME:-}" ] || {
    echo "neither XDG_DATA_HOME nor HOME is set" >&2
    exit 1
  }
  data="$HOME/.local/share"
fi

apps="$data/applications"
hicolor="$data/icons/hicolor"
entry="$apps/marlowix.desktop"
# Source in this folder, and the place in the theme.
icons=(
  "icons/32x32.png|32x32/apps/marlowix.png"
  "icons/128x128.png|128x128/apps/marlowix.png"
  "icons/256x256.png|256x256/apps/marlowix.png"
  "icons/marlowix.svg|scalable/apps/marlowix.svg"
)
# Folders the install may have made, deepest first; uninstall removes them only
# when they are empty again.
made_dirs=(
  "$hicolor/32x32/apps" "$hicolor/32x32" "$hicolor/128x128/apps" "$hicolor/128x128"
  "$hicolor/256x256/apps" "$hicolor/256x256" "$hicolor/scalable/apps" "$hicolor/scalable"
  "$hicolor" "$data/icons" "$apps"
)

# Caches are refreshed only where one already exists: the desktop reads the folders
# directly without them, and a cache made here could not be told apart from one
# that other programs' entries need.
refresh_caches() {
  if [ -f "$apps/mimeinfo.cache" ] && command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$apps" || true
  fi
  if [ -f "$hicolor/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -q -f -t "$hicolor" || true
  fi
}

if [ "$mode" = uninstall ]; then
  rm -f "$entry"
  for pair in "${icons[@]}"; do
    rm -f "$hicolor/${pair#*|}"
  done
  for d in "${made_dirs[@]}"; do
    [ -d "$d" ] && rmdir --ignore-fail-on-non-empty "$d"
  done
  refresh_caches
  echo "removed $entry and the icons"
  exit 0
fi

exe="$here/marlowix"
[ -x "$exe" ] || {
  echo "no launcher at $exe" >&2
  exit 1
}
# A desktop entry is UTF-8 text, one key a line: a path that is not UTF-8 or holds
# a control character cannot be written into it. A percent sign would have to be
# written twice, and GLib's launcher then looks for the program under the doubled
# name and refuses to start it.
if ! printf '%s' "$exe" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1 ||
  [[ $exe == *[[:cntrl:]%]* ]]; then
  echo "a desktop entry cannot start a program at this path (move the folder): $exe" >&2
  exit 1
fi

# Exec: the path as one double-quoted argument, with ", `, $ and \ escaped inside
# the quotes; then the value's own escaping doubles every backslash.
quoted=$exe
quoted=${quoted//\\/\\\\}
quoted=${quoted//\"/\\\"}
quoted=${quoted//\`/\\\`}
quoted=${quoted//\$/\\\$}
quoted="\"$quoted\""
quoted=${quoted//\\/\\\\}

mkdir -p "$apps"
for pair in "${icons[@]}"; do
  install -D -m 644 "$here/${pair%%|*}" "$hicolor/${pair#*|}"
done
tmp=$(mktemp "$apps/.marlowix.desktop.XXXXXX")
cat >"$tmp" <<EOF
[Desktop Entry]
Type=Application
Version=1.4
Name=Marlowix
Comment=Marlowix desktop shell
Comment[zh_CN]=Marlowix 桌面程序
Icon=marlowix
Exec=$quoted
Terminal=false
Categories=Utility;
StartupNotify=true
StartupWMClass=Marlowix
EOF
chmod 644 "$tmp"
mv -f "$tmp" "$entry"
refresh_caches
echo "installed $entry"
