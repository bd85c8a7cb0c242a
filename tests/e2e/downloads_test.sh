#!/usr/bin/env bash
# downloads_test.sh LAUNCHER: downloads end to end. The real launcher runs the
# stand-in backend of tests/fixtures/downloads_app, whose page starts the
# download the test names: an <a download> link, a Content-Disposition:
# attachment answer and a blob link, each suggesting report.txt while a
# report.txt of the user's is already in the Downloads folder; then one that
# breaks off half way. The save dialog is answered with xdotool.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
launcher=$1

e2e_name=downloads
source "$(dirname "$0")/lib.sh"
app="$work/app"
downloads="$work/home/Downloads"
original="the user's own report"$'\n'

start_own_display
# A home of its own whose Downloads folder the desktop names; GTK's own dialog,
# not a portal, and settings kept in memory.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config"
export GTK_USE_PORTAL=0 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
mkdir -p "$downloads" "$XDG_CONFIG_HOME" "$work/chosen"
echo 'XDG_DOWNLOAD_DIR="$HOME/Downloads"' >"$XDG_CONFIG_HOME/user-dirs.dirs"
printf '%s' "$original" >"$downloads/report.txt"

cp -a "$root/tests/fixtures/downloads_app" "$app"
install_launcher "$launcher" "$app"
"$app/marlowix" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!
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
}

page_loaded() {
  kill -0 "$app_pid" 2>/dev/null || fail "the launcher ended early"
  grep -q '"GET / HTTP/1.1" 200' "$work/stderr"
}
wait_for 90 page_loaded || fail "the page never loaded"

save_dialog() { xdotool search --onlyvisible --name '^保存文件$' 2>/dev/null | head -n1; }
# The dialog's question before it replaces a file: a window of ours without a title.
confirm_dialog() {
  local w
  for w in $(xdotool search --onlyvisible --class marlowix 2>/dev/null); do
    [ -z "$(xdotool getwindowname "$w" 2>/dev/null)" ] && echo "$w" && return
  done
}
error_dialog() { xdotool search --onlyvisible --name '^下载失败$' 2>/dev/null | head -n1; }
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

# A download that breaks off after the user confirmed replacing report.txt: the
# user is told, report.txt is still the user's, and no part is left anywhere.
start_download fail
keys_to save_dialog Return
keys_to confirm_dialog Return
dialog_closed "broken download"
touch "$app/release"
wait_for 60 shown error_dialog || fail "the failed download was not reported"
keys_to error_dialog Return
wait_for 30 gone error_dialog || fail "the report stayed"
expect_untouched "broken download"

kill -TERM "$app_pid"
code=0
wait "$app_pid" || code=$?
app_pid=""
[ "$code" = 0 ] || fail "exit code $code after SIGTERM"
echo "ok downloads"
