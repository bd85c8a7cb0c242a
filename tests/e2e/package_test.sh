#!/usr/bin/env bash
# package_test.sh BUILD-DIR WM_CLOSE: the Linux release as a user meets it. Packs the
# tarball, unpacks it into a folder whose path holds a space and Chinese characters,
# registers it for a user of its own, starts it through its desktop entry on a
# display of its own, closes it as a window manager would, and unregisters it.
set -euo pipefail
build=$1
wm_close=$2
here=$(cd "$(dirname "$0")" && pwd)

e2e_name=package
source "$here/lib.sh"
reaper_pid=""
trap '[ -n "$reaper_pid" ] && kill "$reaper_pid" 2>/dev/null; cleanup' EXIT

tarball="$work/marlowix-linux-x64.tar.gz"
bash "$root/scripts/package-linux.sh" "$build" "$tarball" >/dev/null || fail "packing failed"

# ---- the tarball: one top folder, a stripped launcher, the pieces beside it
members=$(tar -tzf "$tarball")
outside=$(echo "$members" | grep -v '^Marlowix/' || true)
[ -z "$outside" ] || fail "entries outside Marlowix/: $outside"
for m in marlowix marlowix-keeper install-desktop-entry.sh README.txt LICENSE server/app.py server/.venv/pyvenv.cfg \
  server/.venv/bin/python3 dist/ui/index.html icons/32x32.png icons/128x128.png \
  icons/256x256.png icons/marlowix.svg; do
  echo "$members" | grep -qx "Marlowix/$m" || fail "the tarball has no Marlowix/$m"
done
echo "$members" | grep -q '__pycache__' && fail "the tarball carries __pycache__"

dest="$work/安装 目录"
mkdir -p "$dest"
tar -xzf "$tarball" -C "$dest"
app="$dest/Marlowix"
for f in marlowix marlowix-keeper; do
  readelf -S "$app/$f" | grep -q '\.symtab' && fail "$f is not stripped"
done
[ -x "$app/install-desktop-entry.sh" ] || fail "the install script is not executable"

# ---- install for a user of our own; a data folder that already holds another
# program's entry and icon, which must come through untouched
export HOME="$work/home"
unset XDG_DATA_HOME
data="$HOME/.local/share"
mkdir -p "$data/applications" "$data/icons/hicolor/32x32/apps"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other\n' >"$data/applications/other.desktop"
cp "$root/icons/32x32.png" "$data/icons/hicolor/32x32/apps/other.png"
snapshot() {
  (cd "$data" && find . -path ./com.marlowix.desktop -prune -o -print0 | sort -z |
    xargs -0 -I{} sh -c 'if [ -f "{}" ]; then echo "{} $(md5sum <"{}" | cut -c1-32)"; else echo "{}"; fi')
}
before=$(snapshot)

"$app/install-desktop-entry.sh" >/dev/null 2>"$work/install.err" || fail "install failed"
[ ! -s "$work/install.err" ] || fail "install on a complete system complains: $(cat "$work/install.err")"
entry="$data/applications/marlowix.desktop"
[ -f "$entry" ] || fail "no desktop entry at $entry"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Exec)" = "\"$app/marlowix\"" ] || fail "Exec is $(key Exec)"
[ -n "$(key 'Comment\[zh_CN\]')" ] && [ -n "$(key Comment)" ] || fail "comments missing"
icon=$(key Icon)
for pair in 32x32:32x32 128x128:128x128 256x256:256x256; do
  size=${pair%%:*}
  f="$data/icons/hicolor/$size/apps/$icon.png"
  [ -f "$f" ] || fail "no icon $f"
  [ "$(identify -format '%wx%h' "$f")" = "$size" ] || fail "$f is $(identify -format '%wx%h' "$f")"
done
[ -f "$data/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon"
wm_class=$(key StartupWMClass)
[ -n "$wm_class" ] || fail "no StartupWMClass"

# ---- Exec quoting: folders whose names hold what the entry must escape, each with
# a stand-in launcher that records how it was started; names a desktop entry
# cannot start are refused, and nothing is written for them
names=(
  'ok|sp ace' 'ok|dq"uote' "ok|sq'uote" 'ok|dol$HOME' 'ok|back`tick`' 'ok|back\slash'
  'ok|semi;amp&pipe|' 'ok|a\"b\\c$d`e' 'ok|~tilde #hash *?[x]'
  'refused|per%cent' 'refused|field %f' "refused|tab$(printf '\t')stop"
  "refused|new$(printf '\nx')line" "refused|$(printf 'latin1 \351')"
)
i=0
for row in "${names[@]}"; do
  i=$((i + 1))
  want=${row%%|*} name=${row#*|}
  folder="$work/names/$i $name/Marlowix"
  mkdir -p "$folder"
  cp "$app/install-desktop-entry.sh" "$folder/"
  cp -r "$app/icons" "$folder/"
  printf '#!/bin/sh\nprintf "%%s\\n%%s\\n" "$0" "$#" >"$MX_RECORD"\n' >"$folder/marlowix"
  chmod +x "$folder/marlowix"
  qdata="$work/names-data/$i"
  if [ "$want" = refused ]; then
    XDG_DATA_HOME="$qdata" "$folder/install-desktop-entry.sh" >/dev/null 2>&1 &&
      fail "install from \"$name\" was not refused"
    [ ! -e "$qdata" ] || fail "the refused install from \"$name\" wrote $(find "$qdata")"
    continue
  fi
  XDG_DATA_HOME="$qdata" "$folder/install-desktop-entry.sh" >/dev/null ||
    fail "install from \"$name\" failed"
  qentry="$qdata/applications/marlowix.desktop"
  desktop-file-validate "$qentry" || fail "desktop-file-validate rejects the entry for \"$name\""
  record="$work/names-data/record.$i"
  MX_RECORD="$record" gio launch "$qentry" || fail "gio launch of \"$name\" failed"
  recorded() { [ -f "$record" ] && [ "$(wc -l <"$record")" = 2 ]; }
  wait_for 20 recorded || fail "the stand-in from \"$name\" never ran ($(grep ^Exec= "$qentry"))"
  [ "$(sed -n 1p "$record")" = "$folder/marlowix" ] && [ "$(sed -n 2p "$record")" = 0 ] ||
    fail "\"$name\": Exec $(grep ^Exec= "$qentry") started $(tr '\n' ' ' <"$record")"
done

# ---- what the install checks on the system: a PATH of only the tools the script
# uses and stand-ins for the checks; each row: what ldconfig knows, whether
# GStreamer's plugin folder holds the H.264/AAC decoder, what fc-list knows, the
# python3 on PATH, the interpreter beside the launcher, and the apt-get packages
# the script must name (none: no complaint)
apt_line="sudo apt-get install --no-install-recommends"
tools="$work/needs-tools"
mkdir -p "$tools"
for t in dirname iconv install mktemp chmod mv rm rmdir grep head timeout mkdir cat; do
  ln -s "$(command -v "$t")" "$tools/$t"
done
stub() { # path body
  mkdir -p "$(dirname "$1")"
  printf '#!/bin/sh\n%s\n' "$2" >"$1"
  chmod +x "$1"
}
webkit_line='echo "	libwebkit2gtk-4.1.so.0 (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0"'
needs=(
  "webkit|libav|font|ok|-|"
  "-|-|-|fails|-|libwebkit2gtk-4.1-0 gstreamer1.0-libav python3-uvicorn python3-starlette fonts-wqy-microhei"
  "webkit|libav|font|-|-|python3 python3-uvicorn python3-starlette"
  "webkit|libav|-|fails|ok|fonts-wqy-microhei"
  "-|libav|font|ok|fails|libwebkit2gtk-4.1-0 python3-uvicorn python3-starlette"
  "webkit|-|font|ok|-|gstreamer1.0-libav"
)
i=0
for row in "${needs[@]}"; do
  i=$((i + 1))
  IFS='|' read -r has_webkit has_decoder has_font path_python beside want <<<"$row"
  folder="$work/needs/$i/Marlowix"
  bin="$work/needs/$i/bin"
  mkdir -p "$folder" "$bin"
  cp "$app/install-desktop-entry.sh" "$folder/"
  cp -r "$app/icons" "$folder/"
  stub "$folder/marlowix" "exit 0"
  if [ "$has_webkit" = webkit ]; then stub "$bin/ldconfig" "$webkit_line"; else stub "$bin/ldconfig" "exit 0"; fi
  plugins="$work/needs/$i/gstreamer-1.0"
  mkdir -p "$plugins"
  [ "$has_decoder" = libav ] && : >"$plugins/libgstlibav.so"
  if [ "$has_font" = font ]; then stub "$bin/fc-list" "echo 'WenQuanYi Micro Hei'"; else stub "$bin/fc-list" "exit 0"; fi
  [ "$path_python" = ok ] && stub "$bin/python3" "exit 0"
  [ "$path_python" = fails ] && stub "$bin/python3" "exit 1"
  [ "$beside" = ok ] && stub "$folder/server/.venv/bin/python3" "exit 0"
  [ "$beside" = fails ] && stub "$folder/server/.venv/bin/python3" "exit 1"
  out="$work/needs/$i/out"
  PATH="$bin:$tools" XDG_DATA_HOME="$work/needs/$i/data" GST_PLUGIN_PATH_1_0="" GST_PLUGIN_PATH="" \
    GST_PLUGIN_SYSTEM_PATH_1_0="$plugins" /bin/bash "$folder/install-desktop-entry.sh" \
    >"$out" 2>&1 || fail "needs row $i: install failed: $(cat "$out")"
  [ -f "$work/needs/$i/data/applications/marlowix.desktop" ] || fail "needs row $i: no entry installed"
  if [ -z "$want" ]; then
    grep -q apt-get "$out" && fail "needs row $i ($row): complains: $(cat "$out")"
  else
    grep -qxF "  $apt_line $want" "$out" || fail "needs row $i ($row): no line \"$apt_line $want\" in: $(cat "$out")"
    [ "$has_decoder" = libav ] || grep -qF "H.264/AAC decoder" "$out" ||
      fail "needs row $i ($row): the missing decoder is not named in: $(cat "$out")"
  fi
done

# ---- start it as a desktop would, under a subreaper that records every exit
start_own_display
export HOME XDG_DATA_HOME="$data"
# StartupNotify=true: a desktop that sends a start-up id sees it completed once the
# window shows (the message goes to the root window).
xev -root -event property >"$work/xev" 2>/dev/null &
xev_pid=$!
trap '[ -n "$reaper_pid" ] && kill "$reaper_pid" 2>/dev/null; kill "$xev_pid" 2>/dev/null; cleanup' EXIT
DESKTOP_STARTUP_ID="marlowix-test_TIME$(date +%s)" /usr/bin/python3 "$here/subreaper.py" \
  "$work/exits" gio launch "$entry" >"$work/stdout" 2>"$work/stderr" &
reaper_pid=$!
find_launcher() {
  kill -0 "$reaper_pid" 2>/dev/null || fail "everything started through the entry ended"
  app_pid=$(pgrep -P "$reaper_pid" -x marlowix | head -n1 || true)
  [ -n "$app_pid" ]
}
wait_for 60 find_launcher || fail "no launcher left running once gio had started it"
[ "$(readlink "/proc/$app_pid/exe")" = "$app/marlowix" ] || fail "another launcher is running"

wait_for 90 handed_over || fail "no hand-over line"
page_loaded() { grep -q '"GET / HTTP/1.1" 200' "$work/stderr"; }
wait_for 60 page_loaded || fail "the window never asked the backend for its page"
find_backend

window=$(main_window)
[ -n "$window" ] || fail "no window titled Marlowix"
startup_completed() { grep -q '_NET_STARTUP_INFO_BEGIN' "$work/xev"; }
wait_for 10 startup_completed || fail "no start-up notification message after the window showed"
tr '\0' '\n' <"/proc/$backend_pid/environ" | grep -q '^DESKTOP_STARTUP_ID=' &&
  fail "the start-up id reached the backend: the launcher did not take it"
# Docks group a window under the entry whose StartupWMClass is its class.
class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = ".*", "\(.*\)"$/\1/p')
[ "$class" = "$wm_class" ] || fail "WM_CLASS class \"$class\", the entry says \"$wm_class\""
# The window's own icon is the entry's picture.
xprop -id "$window" -notype 32c _NET_WM_ICON >"$work/net_wm_icon"
convert "$data/icons/hicolor/32x32/apps/$icon.png" -depth 8 rgba:"$work/icon.rgba"
/usr/bin/python3 - "$work/net_wm_icon" "$work/icon.rgba" <<'EOF' || fail "_NET_WM_ICON is not the installed 32x32 icon"
import sys
nums = [int(n) for n in open(sys.argv[1]).read().split("=", 1)[1].replace(",", " ").split()]
rgba = open(sys.argv[2], "rb").read()
want = [a << 24 | r << 16 | g << 8 | b
        for r, g, b, a in (rgba[i:i + 4] for i in range(0, len(rgba), 4))]
# Fully transparent pixels may keep any colour.
same = lambda x, y: x == y or (x >> 24 == 0 and y >> 24 == 0)
ok = nums[:2] == [32, 32] and len(nums) >= 2 + 1024 and all(map(same, nums[2:1026], want))
sys.exit(0 if ok else 1)
EOF

"$wm_close" "$window" || fail "could not send WM_DELETE_WINDOW"
launcher_ended() { grep -q "^$app_pid " "$work/exits"; }
wait_for 30 launcher_ended || fail "the launcher did not end after WM_DELETE_WINDOW"
code=$(sed -n "s/^$app_pid //p" "$work/exits")
app_pid=""
[ "$code" = 0 ] || fail "exit code $code after a window-manager close"
kill -0 "$backend_pid" 2>/dev/null && fail "backend $backend_pid outlived the launcher"
backend_pid=""
# Nothing started through the entry stays behind.
reaper_done() { ! kill -0 "$reaper_pid" 2>/dev/null; }
wait_for 30 reaper_done || fail "processes left behind: $(pgrep -a -P "$reaper_pid" | tr '\n' ';')"
reaper_pid=""

# ---- uninstall takes away exactly what install wrote
"$app/install-desktop-entry.sh" --uninstall >/dev/null || fail "uninstall failed"
after=$(snapshot)
if [ "$after" != "$before" ]; then
  diff <(echo "$before") <(echo "$after") >&2 || true
  fail "uninstall left the data folder different (diff: before -> after)"
fi
echo "ok (WM_CLASS class $class)"
