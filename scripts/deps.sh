#!/usr/bin/env bash
# Installs the Debian packages the build, the run command and the tests need.
# Does nothing when all of them are present; needs root otherwise.
set -euo pipefail

# Recommended packages are left out (sound servers, packet capture and the like):
# every package the build, the window and the tests use is named here. The web
# engine plays video through GStreamer: base and good bring the MP4 and WebM
# demuxers and the VP9 and Opus decoders, libav (only recommended by the engine)
# the H.264 and AAC decoders that MP4 and most streamed video need.
packages=(
  build-essential cmake ninja-build pkg-config git make
  libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  libgtest-dev googletest
  xvfb xdotool x11-utils imagemagick fonts-wqy-microhei procps curl
  libglib2.0-bin desktop-file-utils
  python3 python3-uvicorn python3-starlette python3-pefile
  g++-mingw-w64-x86-64-posix wine wine64 zip unzip
  dpkg-dev lintian appstream nsis
)
# Developer tools, not installed here: icons/make-icons.sh needs librsvg2-bin, icoutils and
# icnsutils (png2icns), but its outputs are committed, so neither the build nor the tests do.

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages (run as root to install): ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
