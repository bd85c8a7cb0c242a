#!/usr/bin/env bash
# downloads_test.sh LAUNCHER WM_CLOSE: downloads end to end. The real launcher
# runs the stand-in backend of tests/fixtures/downloads_app, whose page starts
# the download the test names: an <a download> link, a Content-Disposition:
# attachment answer and a blob link, each suggesting report.txt while a
# report.txt of the user's is already in the Downloads folder; one that breaks
# off half way; a slow 4 MiB one that the test feeds step by step. The dialogs
# are answered with xdotool; the strip at the window's bottom edge is read from
# the screen: its bar is blue while running (filled as far as the download
# came), green when done, red on a failure. Then closes: during a download, and
# while the save dialog or its "replace?" question is open.
set -euo pipefail
e2e_name=downloads
source "$(dirname "$0")/lib.sh"
fixture="$root/tests/fixtures/downloads_app"
e2e_start launcher wm_close -- "$@"
downloads="$work/home/Downloads"
original="the user's own report"$'\n'

# A home of its own whose Downloads folder the desktop names; GTK's own dialog,
# not a portal, and settings kept in memory.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config"
export GTK_USE_PORTAL=0 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
mkdir -p "$downloads" "$XDG_CONFIG_HOME" "$work/chosen"
echo 'XDG_DOWNLOAD_DIR="$HOME/Downloads"' >"$XDG_CONFIG_HOME/user-dirs.dirs"
printf '%s' "$original" >"$downloads/report.txt"
# A stand-in desktop opener that logs what it was asked to open.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$1" >>"%s/opened.log"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

start_launcher() {
  "$app/marlowix" >"$work/stdout" 2>"$work/stderr" &
  app_pid=$!
  wait_for 90 page_loaded || fail "the page never loaded"
}
e2e_report() {
  echo "--- Downloads:"
  ls -la "$downloads" 2>&1
  echo "--- chosen:"
  ls -la "$work/chosen" 2>&1
  echo "--- windows:"
  local w
  for w in $(xdotool search --onlyvisible --class marlowix 2>/dev/null); do
    echo "$w [$(xdotool getwindowname "$w" 2>/dev/null)]"
  done
  echo "--- bottom edge: $(bar 2>&1)"
}

page_loaded() {
  kill -0 "$app_pid" 2>/dev/null || fail "the launcher ended early"
  grep -q '"GET / HTTP/1.1" 200' "$work/stderr"
}
start_launcher

save_dialog() { xdotool search --onlyvisible --name '^保存文件$' 2>/dev/null | head -n1; }
# The dialog's question before it replaces a file: a window of ours without a title.
confirm_dialog() {
  local w
  for w in $(xdotool search --onlyvisible --class marlowix 2>/dev/null); do
    [ -z "$(xdotool getwindowname "$w" 2>/dev/null)" ] && echo "$w" && return
  done
}
close_question() { xdotool search --onlyvisible --name '^下载尚未完成$' 2>/dev/null; }
shown() { [ -n "$("$1")" ]; }
gone() { [ -z "$("$1")" ]; }

# Focuses the window FINDER names and sends it KEYS.
keys_to() {
  local finder=$1
  shift
  wait_for 30 shown "$finder" || fail "no ${finder//_/ } appeared"
  local w
  w=$("$finder")
  xdotool windowfocus --sync "$w"
  xdotool key --delay 50 "$@"
}
type_into_save_dialog() {
  wait_for 60 shown save_dialog || fail "no save dialog appeared"
  xdotool windowfocus --sync "$(save_dialog)"
  xdotool key ctrl+a
  xdotool type --delay 5 "$1"
  xdotool key Return
}
start_download() {
  echo "$1" >"$app/command"
  wait_for 30 shown save_dialog || fail "$1: no save dialog appeared"
}
dialog_closed() { wait_for 30 gone save_dialog || fail "$1: the save dialog stayed"; }

# Nothing but the user's file is in Downloads, unchanged, and stays so.
downloads_untouched() {
  [ "$(ls -A "$downloads")" = "report.txt" ] && [ "$(cat "$downloads/report.txt")" = "${original%$'\n'}" ]
}
expect_untouched() {
  never_within 1 eval '! downloads_untouched' ||
    fail "$1: the Downloads folder changed: $(ls -A "$downloads" | tr '\n' ' ')"
}

for kind in anchor attach blob; do
  # Cancelled: nothing saved, nothing deleted.
  start_download "$kind"
  keys_to save_dialog Escape
  dialog_closed "$kind cancel"
  expect_untouched "$kind cancel"

  # The suggested name in Downloads is taken: the dialog asks; declined, then cancelled.
  start_download "$kind"
  keys_to save_dialog Return
  keys_to confirm_dialog Escape
  wait_for 30 gone confirm_dialog || fail "$kind: the question stayed"
  keys_to save_dialog Escape
  dialog_closed "$kind decline"
  expect_untouched "$kind decline"

  # Another place: saved there, the user's file untouched.
  start_download "$kind"
  type_into_save_dialog "$work/chosen/$kind.txt"
  dialog_closed "$kind elsewhere"
  saved_elsewhere() { [ "$(cat "$work/chosen/$kind.txt" 2>/dev/null)" = "new content from $kind" ]; }
  wait_for 30 saved_elsewhere || fail "$kind: not saved where chosen"
  [ "$(ls -A "$work/chosen")" = "$(cd "$work/chosen" && ls -A | grep -x "$kind.txt")" ] ||
    fail "$kind: more than the chosen file: $(ls -A "$work/chosen" | tr '\n' ' ')"
  expect_untouched "$kind elsewhere"

  # Replacement confirmed: the file in Downloads (where the dialog started, under
  # the suggested name) now holds the download.
  start_download "$kind"
  keys_to save_dialog Return
  keys_to confirm_dialog Return
  dialog_closed "$kind replace"
  replaced() {
    [ "$(ls -A "$downloads")" = "report.txt" ] &&
      [ "$(cat "$downloads/report.txt")" = "new content from $kind" ]
  }
  wait_for 30 replaced || fail "$kind: the confirmed replacement did not happen"
  printf '%s' "$original" >"$downloads/report.txt"
  rm -f "$work/chosen/$kind.txt"
  echo "ok $kind"
done

# Sets x y w h to the main window's place and size.
window_box() {
  eval "$(xdotool getwindowgeometry --shell "$(main_window)" | grep -E '^(X|Y|WIDTH|HEIGHT)=' |
    sed 's/^X/x/;s/^Y/y/;s/^WIDTH/w/;s/^HEIGHT/h/')"
}
# The bottom pixel row of the window as "COLOUR RUN OTHER WIDTH": the bar's
# colour at its left end (blue, green, red or none), how far that colour runs
# from there, how many of the bar's colours come after it, and the width.
bar() {
  local x y w h
  window_box
  import -window root -crop "${w}x1+${x}+$((y + h - 1))" -depth 8 txt:- |
    awk -v w="$w" 'BEGIN { c["#3584E4"] = "blue"; c["#2EC27E"] = "green"; c["#E01B24"] = "red" }
      NR == 2 { lead = c[$3] }
      NR > 1 { if (lead != "" && c[$3] == lead && run == NR - 2) run++; else if (c[$3] != "") other++ }
      END { print (lead == "" ? "none" : lead), run + 0, other + 0, w }'
}
# True when the bar is filled with COLOUR from the left over FROM..TO percent of
# the width, and shows none of its colours elsewhere.
bar_is() {
  local colour=$1 from=$2 to=$3 lead run other w
  read -r lead run other w < <(bar)
  [ "$lead" = "$colour" ] && [ "$other" = 0 ] &&
    [ $((run * 100)) -ge $((from * w)) ] && [ $((run * 100)) -le $((to * w)) ]
}
no_bar() { [ "$(bar | cut -d' ' -f1,3)" = "none 0" ]; }
expect_bar() {
  wait_for 30 bar_is "$@" || fail "${*:4}: the bar is not $1 over $2..$3% (colour run other width: $(bar))"
}

# A download that breaks off after the user confirmed replacing report.txt: the
# strip turns red, report.txt is still the user's, and no part is left anywhere.
start_download fail
keys_to save_dialog Return
keys_to confirm_dialog Return
dialog_closed "broken download"
touch "$app/release"
expect_bar red 99 100 "the broken download"
expect_untouched "broken download"
echo "ok broken download"

# The strip goes with its close button, at the right end of its row.
dismiss_strip() {
  local x y w h
  window_box
  xdotool mousemove $((x + w - 25)) $((y + h - 24)) click 1
  wait_for 30 no_bar || fail "$1: the strip stayed after its close button (bar: $(bar))"
}
dismiss_strip "the broken download"

# A slow download into Downloads, fed step by step: the bar follows it, then
# turns green; the file is complete and nothing else is left.
mib=$((1 << 20))
start_slow() {
  echo 65536 >"$app/allow" # the engine asks where only after the first bytes
  start_download slow
}
# A slow download into FILE, 1 MiB of it received.
slow_running() {
  start_slow
  type_into_save_dialog "$1"
  dialog_closed "download into $1"
  echo $((1 * mib)) >"$app/allow"
  expect_bar blue 24 26 "the download into $1"
}
start_slow
keys_to save_dialog Return
dialog_closed "slow download"
for step in 1:24:26 2:49:51 3:74:76; do
  IFS=: read -r mibs from to <<<"$step"
  echo $((mibs * mib)) >"$app/allow"
  expect_bar blue "$from" "$to" "at $mibs MiB of 4"
done
echo $((4 * mib)) >"$app/allow"
expect_bar green 99 100 "the finished download"
python3 -c 'import sys; sys.stdout.buffer.write((bytes(range(256)) * 256 * 64))' >"$work/video.bin"
cmp -s "$work/video.bin" "$downloads/video.bin" || fail "video.bin is not the download"
[ "$(cd "$downloads" && ls -A | tr '\n' ' ')" = "report.txt video.bin " ] ||
  fail "more than the download in Downloads: $(ls -A "$downloads" | tr '\n' ' ')"
# Its folder opens through the desktop's opener.
xdotool windowfocus --sync "$(main_window)"
xdotool key alt+o
opened() { grep -qx "$downloads" "$work/opened.log" 2>/dev/null; }
wait_for 30 opened || fail "the folder was not opened: $(cat "$work/opened.log" 2>&1)"
dismiss_strip "the finished download"
echo "ok slow download"

# A close while a download runs asks once; "keep downloading" keeps both the
# window and the download; "cancel and close" ends the program, and the file
# the download was to replace (confirmed) is still the user's, no part left.
start_slow
keys_to save_dialog Return
keys_to confirm_dialog Return
dialog_closed "download to cancel"
echo $((1 * mib)) >"$app/allow"
expect_bar blue 24 26 "the download to cancel"
"$wm_close" "$(main_window)"
wait_for 30 shown close_question || fail "a close during a download did not ask"
"$wm_close" "$(main_window)"
never_within 1 eval '[ "$(close_question | wc -l)" != 1 ]' || fail "a second close asked again"
keys_to close_question Escape
wait_for 30 gone close_question || fail "the question stayed after \"keep downloading\""
never_within 1 launcher_gone || fail "the launcher ended after \"keep downloading\""
expect_bar blue 24 26 "the kept download"
"$wm_close" "$(main_window)"
keys_to close_question alt+c
expect_ended '"cancel and close"'
no_partial() {
  [ "$(cd "$downloads" && ls -A | tr '\n' ' ')" = "report.txt video.bin " ] &&
    cmp -s "$work/video.bin" "$downloads/video.bin"
}
never_within 2 eval '! no_partial' ||
  fail "the cancelled download left: $(ls -la "$downloads")"
echo "ok close during a download"

# A close while the save dialog or its "replace?" question is open cancels them
# and the download, and the program ends as after any close; with another
# download running, once the user chose to cancel it.
for stage in save-dialog replace-question replace-question-during-a-download; do
  start_launcher
  if [ "$stage" = replace-question-during-a-download ]; then
    slow_running "$work/chosen/running.bin"
  fi
  start_download attach
  if [ "$stage" != save-dialog ]; then
    keys_to save_dialog Return
    wait_for 30 shown confirm_dialog || fail "$stage: no question"
  fi
  "$wm_close" "$(main_window)"
  if [ "$stage" = replace-question-during-a-download ]; then
    keys_to close_question alt+c
  fi
  expect_ended "a close with the $stage open"
  never_within 1 eval '! no_partial' || fail "$stage: Downloads changed: $(ls -la "$downloads")"
  [ -z "$(ls -A "$work/chosen")" ] || fail "$stage: left $(ls -A "$work/chosen")"
  echo "ok close with the $stage open"
done

# A polite termination request ends it without asking, also during a download,
# which leaves nothing.
start_launcher
slow_running "$work/chosen/ended.bin"
kill -TERM "$app_pid"
expect_ended SIGTERM
never_within 1 eval '[ -n "$(ls -A "$work/chosen")" ]' ||
  fail "the download ended by SIGTERM left $(ls -A "$work/chosen")"
echo "ok downloads"
