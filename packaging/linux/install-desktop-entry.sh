#!/usr/bin/env bash
# install-desktop-entry.sh [--uninstall]: registers this Marlowix folder for the
# current user, or takes the registration away again. Writes a desktop entry and
# the icons under $XDG_DATA_HOME (default ~/.local/share) and nothing elsewhere.
# Run it again after moving the folder: the entry holds its absolute path.
# Before installing it checks what the launcher needs from the system and prints
# the apt-get line for what is missing; the entry is installed either way.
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

# ---- what the launcher needs from the system: the web engine and its H.264/AAC
# decoder, an interpreter that can import the backend's server, a font for the
# Chinese texts
apt_packages=()
missing=()
# ldconfig lives in sbin, which a user's PATH may lack. grep reads to the end:
# with -q it could stop early, and ldconfig's SIGPIPE would fail the pipeline.
if ! PATH="$PATH:/usr/sbin:/sbin" ldconfig -p 2>/dev/null | grep 'libwebkit2gtk-4\.1\.so\.0 ' >/dev/null; then
  missing+=("WebKitGTK 4.1 (libwebkit2gtk-4.1.so.0), which draws the window")
  apt_packages+=(libwebkit2gtk-4.1-0)
fi
# The engine plays video through GStreamer and only recommends the decoder of
# H.264 and AAC, which MP4 and most streamed video need. Looked for where
# GStreamer looks: the extra folders, then the system's (or the ones it is told).
IFS=: read -r -a plugin_dirs <<<"${GST_PLUGIN_PATH_1_0:-${GST_PLUGIN_PATH:-}}:${GST_PLUGIN_SYSTEM_PATH_1_0:-${GST_PLUGIN_SYSTEM_PATH:-$data/gstreamer-1.0/plugins:/usr/lib/x86_64-linux-gnu/gstreamer-1.0}}"
decoder=""
for d in "${plugin_dirs[@]}"; do
  [ -n "$d" ] && [ -f "$d/libgstlibav.so" ] && decoder=$d
done
if [ -z "$decoder" ]; then
  missing+=("GStreamer's H.264/AAC decoder (libgstlibav.so), without which MP4 and streamed videos do not play")
  apt_packages+=(gstreamer1.0-libav)
fi
# The interpreter the launcher would take: one beside it, else python3, else
# python on PATH.
python=""
for candidate in "$here/runtime/python/bin/python3" "$here/server/.venv/bin/python3"; do
  if [ -f "$candidate" ] && [ -x "$candidate" ]; then
    python=$candidate
    break
  fi
done
[ -n "$python" ] || python=$(command -v python3 || command -v python || true)
if [ -z "$python" ]; then
  missing+=("Python 3 with uvicorn and starlette, which runs the backend")
  apt_packages+=(python3 python3-uvicorn python3-starlette)
elif ! timeout 30 "$python" -c 'import uvicorn, starlette' >/dev/null 2>&1; then
  missing+=("uvicorn and starlette for $python, which runs the backend")
  apt_packages+=(python3-uvicorn python3-starlette)
fi
if [ -z "$(fc-list :lang=zh family 2>/dev/null | head -n1)" ]; then
  missing+=("a font with Chinese glyphs, for the start page's texts")
  apt_packages+=(fonts-wqy-microhei)
fi
if [ ${#missing[@]} -gt 0 ]; then
  {
    echo "Marlowix will not run until these are installed:"
    printf '  - %s\n' "${missing[@]}"
    echo "On Debian or Ubuntu:"
    echo "  sudo apt-get install --no-install-recommends ${apt_packages[*]}"
    echo "(the menu entry is installed all the same)"
  } >&2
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
