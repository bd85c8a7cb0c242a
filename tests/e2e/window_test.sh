#!/usr/bin/env bash
# window_test.sh CASE LAUNCHER WM_CLOSE PIXEL_WATCH: black-box checks of the real launcher,
# copied into a fresh application folder and run on a display of its own.
set -euo pipefail
e2e_name="window $1"
source "$(dirname "$0")/lib.sh"
e2e_start case_name launcher wm_close pixel_watch -- "$@"
# Every colour a pixel of the client area shows, from before the window maps.
"$pixel_watch" 430 150 101014 120000 >"$work/colours" &
# The window case starts it under another program name, which must not change the
# window's class (desktop entries match it).
argv0=marlowix
[ "$case_name" = window ] && argv0=renamed-copy
(exec -a "$argv0" "$work/app/marlowix") 2>"$work/stderr" &
app_pid=$!

window=""
find_window() {
  kill -0 "$app_pid" 2>/dev/null || fail "the launcher ended before its window appeared"
  window=$(main_window)
  [ -n "$window" ]
}
wait_for 60 find_window || fail "no window titled Marlowix"

# "#rrggbb" of one screen pixel.
pixel() {
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*\(#[0-9A-Fa-f]\{6\}\).*/\1/p' | tail -n1 | tr 'A-F' 'a-f'
}
page_painted() { [ "$(pixel 430 150)" = "#101014" ]; }

viewable_windows() {
  local n=0 id
  for id in $(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && n=$((n + 1))
  done
  echo "$n"
}

case "$case_name" in
window)
  [ "$(xdotool getwindowname "$window")" = "Marlowix" ] || fail "title"
  info=$(xwininfo -id "$window")
  get() { echo "$info" | sed -n "s/^ *$1: *\(-\?[0-9]*\).*/\1/p"; }
  w=$(get Width) h=$(get Height) x=$(get 'Absolute upper-left X') y=$(get 'Absolute upper-left Y')
  [ "$w" = 1080 ] && [ "$h" = 800 ] || fail "client area ${w}x${h}, want 1080x800"
  # Centred on the 1920 x 1080 screen.
  [ "$x" = $(((1920 - 1080) / 2)) ] && [ "$y" = $(((1080 - 800) / 2)) ] ||
    fail "client area at $x,$y, want 420,140"
  wm_class=$(xprop -id "$window" WM_CLASS)
  [ "$wm_class" = 'WM_CLASS(STRING) = "marlowix", "Marlowix"' ] || fail "$wm_class"
  icon=$(xprop -id "$window" _NET_WM_ICON | head -n2)
  grep -q 'Icon (32 x 32)' <<<"$icon" || fail "no 32x32 window icon: $icon"
  close_and_expect_zero "$window"
  ;;
page)
  wait_for 60 page_painted || fail "the page colour #101014 never showed (saw $(pixel 430 150))"
  # The heading and the status line sit centred: light glyphs on the page colour.
  bright=$(import -window root -crop 400x80+760+490 -colorspace Gray -format '%[fx:maxima]' info:)
  awk "BEGIN { exit !($bright > 0.7) }" || fail "no light text in the middle (max $bright)"
  [ "$(pixel 770 500)" = "#101014" ] || fail "not the page colour beside the heading"
  # Before the page paints, the window shows its own #363636, never white.
  wait_for 30 grep -qx 101014 "$work/colours" || fail "the watcher never saw the page colour"
  unexpected=$(grep -vx -e 000000 -e 363636 -e 101014 "$work/colours" || true)
  [ -z "$unexpected" ] || fail "colours before the page painted: $(tr '\n' ' ' <"$work/colours")"
  close_and_expect_zero "$window"
  ;;
right-click)
  wait_for 60 page_painted || fail "the page never painted"
  before=$(viewable_windows)
  xdotool mousemove --sync 960 300 click 3
  more_windows() { [ "$(viewable_windows)" != "$before" ]; }
  never_within 2 more_windows || fail "a right click mapped a window ($before -> $(viewable_windows))"
  close_and_expect_zero "$window"
  ;;
keys)
  # Zoom keys and wheel, developer-tool keys, reload and print: the page and the
  # set of windows stay as they were.
  wait_for 60 page_painted || fail "the page never painted"
  # The page has settled once two captures in a row are the same.
  capture() { import -window root -crop 1080x800+420+140 "$1"; }
  changed_since() {
    capture "$work/now.png"
    [ "$(compare -metric AE "$1" "$work/now.png" null: 2>&1 || true)" != 0 ]
  }
  capture "$work/before.png"
  settled() {
    changed_since "$work/before.png" || return 0
    mv "$work/now.png" "$work/before.png"
    return 1
  }
  wait_for 30 settled || fail "the page kept changing"
  before=$(viewable_windows)
  # Not the screen's centre, where the pointer already is: a --sync move there
  # waits for a motion that never comes.
  xdotool mousemove --sync 900 500
  xdotool windowfocus --sync "$window"
  for key in ctrl+plus ctrl+equal ctrl+minus ctrl+0 F12 ctrl+shift+i ctrl+shift+j ctrl+u F5 \
    ctrl+r ctrl+p alt+Left; do
    xdotool key "$key"
  done
  xdotool keydown ctrl click 4 click 4 click 5 keyup ctrl
  reacted() {
    kill -0 "$app_pid" 2>/dev/null || fail "the launcher ended"
    [ "$(viewable_windows)" != "$before" ] || changed_since "$work/before.png"
  }
  never_within 2 reacted || fail "the keys mapped a window ($before -> $(viewable_windows)) or" \
    "changed the page ($(compare -metric AE "$work/before.png" "$work/now.png" null: 2>&1) pixels)"
  close_and_expect_zero "$window"
  ;;
close)
  wait_for 60 page_painted || fail "the page never painted"
  close_and_expect_zero "$window"
  # The browsing profile persists, in the user's data folder.
  [ -f "$XDG_DATA_HOME/com.marlowix.desktop/cookies.sqlite" ] ||
    fail "no persistent profile under \$XDG_DATA_HOME/com.marlowix.desktop"
  ;;
*)
  fail "unknown case"
  ;;
esac
echo "ok ($case_name)"
