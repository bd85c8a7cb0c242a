#!/usr/bin/env bash
# window_app_test.sh CASE LAUNCHER WM_CLOSE WM_ANNOUNCE: the window stays the app's, with the
# real launcher in a fresh application folder and the stand-in backend of
# tests/fixtures/window_app, whose page fills the window with what the test
# clicks next. A stand-in xdg-open on PATH hands web addresses to a stand-in
# browser and mail and phone addresses to a stand-in mail program, each of which
# logs what it was asked to open.
#   links     clicks on new-window, mail, other-site and redirecting links go out; the
#             page's own unprompted attempts and file:/data: links go nowhere
#   foreign   a page of another local server never gets in, and its call never lands
#   geometry  size, position and maximised state come back; garbage and off-screen
#             records give the default
#   unload    a close asks the page's "leave?" prompt once; signals never ask
#   hang      a page that does not answer keeps the window at most the bound
#   print     window.print() after a click opens the print dialog
#   bursts    one click that sends 300 window.open calls, or 50 script clicks on
#             new-window links, opens one outside window
set -euo pipefail
e2e_name="window-app $1"
source "$(dirname "$0")/lib.sh"
fixture="$root/tests/fixtures/window_app"
e2e_start case_name launcher wm_close wm_announce -- "$@"
e2e_report() {
  local f
  for f in browser.log mail.log other.log unhandled.log; do
    [ -f "$work/$f" ] && { echo "--- $f:"; cat "$work/$f"; }
  done
  [ -f "$app/alive" ] && { echo "--- alive:"; cat "$app/alive"; }
  return 0
}

mkdir -p "$work/bin"
{
  echo '#!/bin/sh'
  echo 'case "$1" in'
  echo "http:* | https:*) exec '$work/bin/browser' \"\$1\" ;;"
  echo "mailto:* | tel:*) exec '$work/bin/mail' \"\$1\" ;;"
  echo "*) echo \"\$1\" >>'$work/unhandled.log' ;;"
  echo 'esac'
} >"$work/bin/xdg-open"
printf '#!/bin/sh\necho "$1" >>"%s/browser.log"\n' "$work" >"$work/bin/browser"
printf '#!/bin/sh\necho "$1" >>"%s/mail.log"\n' "$work" >"$work/bin/mail"
chmod +x "$work/bin/xdg-open" "$work/bin/browser" "$work/bin/mail"
export PATH="$work/bin:$PATH"

echo 0 >"$app/step"
export MX_WINDOW_CASE=$case_name MX_OTHER_SERVER=""

# Another local server: its page, were it ever shown in the window, would say so
# and try the login command.
other_pid=""
start_other_server() {
  python3 -c '
import http.server, sys
log = sys.argv[1]
PAGE = b"""<!doctype html><title>other</title><script>
fetch("/loaded?href=" + encodeURIComponent(location.href), { method: "POST" });
(async () => {
  let outcome;
  try { outcome = "resolved " + JSON.stringify(await window.marlowix.invoke("dramabox_clear_login")); }
  catch (e) { outcome = "failed " + e; }
  fetch("/called?" + encodeURIComponent(outcome), { method: "POST" });
})();
</script>"""
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)
    def do_POST(self):
        with open(log, "a") as f:
            f.write(self.path + "\n")
        self.send_response(204)
        self.end_headers()
    def log_message(self, *a):
        pass
class S(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # the window gave up on a page it does not show
s = S(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
' "$work/other.log" >"$work/other.port" &
  other_pid=$!
  port_known() { [ -s "$work/other.port" ]; }
  wait_for 10 port_known || fail "the other server did not start"
  export MX_OTHER_SERVER="http://127.0.0.1:$(cat "$work/other.port")"
}
trap '[ -n "$other_pid" ] && kill "$other_pid" 2>/dev/null; cleanup' EXIT

window=""
start_launcher() {
  rm -f "$app/alive"
  "$app/marlowix" >"$work/stdout" 2>"$work/stderr" &
  app_pid=$!
  find_window() {
    kill -0 "$app_pid" 2>/dev/null || fail "the launcher ended before its window appeared"
    window=$(main_window)
    [ -n "$window" ]
  }
  wait_for 60 find_window || fail "no window titled Marlowix"
}
# The backend's page is up and has shown step $1.
page_at_step() { [ -f "$app/alive" ] && [ "$(cut -d' ' -f2 "$app/alive")" = "$1" ]; }
page_id=""
start_backend_page() {
  start_launcher
  wait_for 90 page_at_step 0 || fail "the backend's page never showed"
  page_id=$(cut -d' ' -f1 "$app/alive")
}
# Clicks inside the window, never where the pointer already is (a --sync move
# there waits for a motion that never comes): first off the screen's centre, then
# on alternate sides of it.
clicks=0
click_page() {
  local X Y WIDTH HEIGHT SCREEN WINDOW side
  eval "$(xdotool getwindowgeometry --shell "$window")"
  side=$((clicks % 2 ? 40 : -40))
  clicks=$((clicks + 1))
  xdotool mousemove --sync $((X + WIDTH / 2 + side)) $((Y + HEIGHT / 2 - 40)) click 1
}
# The same page is still there and still reporting.
page_stayed() {
  rm -f "$app/alive"
  wait_for 10 test -f "$app/alive" || fail "the page stopped reporting (navigated away?)"
  [ "$(cut -d' ' -f1 "$app/alive")" = "$page_id" ] || fail "another page: $(cat "$app/alive")"
}
log_is() { [ "$(cat "$work/$1" 2>/dev/null || true)" = "$2" ]; }
joined() { [ $# -eq 0 ] || printf '%s\n' "$@"; }

case "$case_name" in
links)
  start_other_server
  start_backend_page
  # Step by step: what a click on each must hand to whom.
  browser=() mail=()
  opened_as_expected() {
    log_is browser.log "$(joined ${browser[@]+"${browser[@]}"})" &&
      log_is mail.log "$(joined ${mail[@]+"${mail[@]}"})"
  }
  opened_otherwise() { ! opened_as_expected; }
  expect() {
    local step=$1 kind=$2 target=$3
    echo "$step" >"$app/step"
    wait_for 20 page_at_step "$step" || fail "step $step never showed"
    click_page
    case "$kind" in
    browser) browser+=("$target") ;;
    mail) mail+=("$target") ;;
    esac
    if [ "$kind" = none ]; then
      never_within 2 opened_otherwise || fail "step $step ($target) opened something"
    else
      wait_for 15 opened_as_expected || fail "step $step: want $kind $target"
    fi
    page_stayed
  }
  expect 0 browser https://example.com/blank
  expect 1 browser https://example.com/popup
  expect 2 mail "mailto:someone@example.com?subject=hi"
  expect 3 browser https://example.com/plain
  expect 4 browser "$MX_OTHER_SERVER/"
  expect 5 browser https://example.com/redirected
  expect 6 none file:///etc/hostname
  expect 7 none data:
  expect 8 mail tel:+15550100
  # The page on its own, without a click: window.open, a mail address, another
  # site, another local server, a redirect. Nothing opens; the page stays.
  echo 9 >"$app/step"
  wait_for 20 page_at_step 9 || fail "the unprompted step never showed"
  never_within 3 opened_otherwise || fail "the page opened something without a click"
  page_stayed
  [ ! -e "$work/unhandled.log" ] || fail "handed to the desktop: $(cat "$work/unhandled.log")"
  if grep -q /loaded "$work/other.log" 2>/dev/null; then
    fail "the other server's page ran in the window"
  fi
  close_and_expect_zero "$window"
  ;;
foreign)
  # Another local server's page tries to get into the window: the user's click
  # (the browser gets it), the page's script, a redirect of the backend's. Its
  # page never runs in the window, so its call never lands: the login folder stays.
  start_other_server
  mkdir -p "$app/cache/dramabox/webview"
  echo old >"$app/cache/dramabox/webview/Cookies"
  start_backend_page
  ran() { [ -s "$work/other.log" ]; }
  click_page
  wait_for 15 log_is browser.log "$MX_OTHER_SERVER/clicked" || fail "the click did not reach the browser"
  for step in 1 2; do
    echo $step >"$app/step"
    wait_for 20 page_at_step $step || fail "step $step never showed"
    never_within 2 ran || fail "step $step: the other server's page ran in the window: $(cat "$work/other.log")"
    page_stayed
  done
  log_is browser.log "$MX_OTHER_SERVER/clicked" || fail "more went to the browser"
  [ -f "$app/cache/dramabox/webview/Cookies" ] || fail "the login folder went"
  close_and_expect_zero "$window"
  ;;
geometry)
  state_file="$XDG_STATE_HOME/com.marlowix.desktop/window-state"
  # Client area "WxH+X+Y" as the display has it.
  placed() {
    local info
    info=$(xwininfo -id "$window")
    get() { echo "$info" | sed -n "s/^ *$1: *\(-\?[0-9]*\).*/\1/p"; }
    echo "$(get Width)x$(get Height)+$(get 'Absolute upper-left X')+$(get 'Absolute upper-left Y')"
  }
  placed_at() { [ "$(placed)" = "$1" ]; }
  expect_placed() {
    wait_for 10 placed_at "$1" || fail "$2: the window is $(placed), want $1"
  }
  saved_is() {
    [ "$(cat "$state_file")" = "$(printf "$1")" ] || fail "saved: $(cat "$state_file")"
  }
  # No window manager runs here: the test plays its part, setting the state
  # property a manager sets and the size it gives.
  wm_state() { "$wm_announce" state "$window" "$@"; }
  # The toolkit reads the property only where a manager says it supports it.
  "$wm_announce" >"$work/wm_announce.out" &
  other_pid=$!
  wait_for 10 grep -q ready "$work/wm_announce.out" || fail "wm_announce did not start"

  start_launcher
  expect_placed 1080x800+420+140 "first start"
  xdotool windowsize --sync "$window" 900 650
  xdotool windowmove --sync "$window" 100 80
  expect_placed 900x650+100+80 "after the user's resize"
  # Minimised and resized meanwhile: what comes back is the window before it.
  wm_state _NET_WM_STATE_HIDDEN
  xdotool windowsize --sync "$window" 300 250
  close_and_expect_zero "$window"
  saved_is 'width=900\nheight=650\nmaximized=0\nx=100\ny=80\n'
  # Beside the backend's log, nothing of ours but the record: no temporary left.
  beside=$(ls "$XDG_STATE_HOME/com.marlowix.desktop" | grep -vx logs || true)
  [ "$beside" = window-state ] || fail "in the state folder: $beside"

  start_launcher
  expect_placed 900x650+100+80 "second start"
  # Maximised by the manager: saved as maximised with the size before it.
  wm_state _NET_WM_STATE_MAXIMIZED_VERT _NET_WM_STATE_MAXIMIZED_HORZ
  xdotool windowmove --sync "$window" 0 0
  xdotool windowsize --sync "$window" 1920 1080
  close_and_expect_zero "$window"
  saved_is 'width=900\nheight=650\nmaximized=1\nx=100\ny=80\n'

  start_launcher
  # Asked of the manager before the window maps.
  xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ ||
    fail "not asked to be maximised: $(xprop -id "$window" _NET_WM_STATE)"
  close_and_expect_zero "$window"

  # What cannot be reached or read gives the default.
  for saved in 'width=900\nheight=650\nmaximized=0\nx=5000\ny=80\n' \
    'width=900\nheight=650\nmaximized=0\nx=100\ny=-700\n' \
    'width=90\nheight=65\nmaximized=0\n' 'garbage\n' '\0\377\n'; do
    printf "$saved" >"$state_file"
    start_launcher
    expect_placed 1080x800+420+140 "saved $saved"
    close_and_expect_zero "$window"
  done
  ;;
unload)
  # The question is a dialog of the launcher's: answered with its buttons' keys.
  prompt=""
  find_prompt() {
    prompt=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | grep -vx "$window" | head -n1 || true)
    [ -n "$prompt" ]
  }
  prompt_button() {
    wait_for 10 find_prompt || fail "no question asked"
    xdotool windowfocus --sync "$prompt"
    if [ "$1" = leave ]; then xdotool key alt+l; else xdotool key alt+s; fi
  }
  start_backend_page
  # A click arms the page's "leave?" prompt (pages may ask only after one).
  click_page
  wait_for 10 test -f "$app/armed" || fail "the page was not armed"
  "$wm_close" "$window" || fail "could not send WM_DELETE_WINDOW"
  # The prompt is up: the user decides, without the close's bound.
  never_within 4 launcher_gone || fail "the window closed over the page's prompt"
  prompt_button stay
  # "Stay": the window stays, and the next close asks again.
  never_within 3 launcher_gone || fail "the window closed after the user chose to stay"
  page_stayed
  "$wm_close" "$window" || fail "could not send WM_DELETE_WINDOW"
  never_within 3 launcher_gone || fail "the second close did not ask"
  prompt_button leave
  expect_ended leaving 10
  # A signal stops everything without asking, armed page or not.
  for signal in TERM INT HUP; do
    start_backend_page
    click_page
    wait_for 10 test -f "$app/armed" || fail "the page was not armed"
    rm -f "$app/armed"
    kill -"$signal" "$app_pid"
    wait_for 10 launcher_gone || fail "SIG$signal waited for the page"
    expect_zero_after "SIG$signal"
  done
  ;;
hang)
  start_backend_page
  # The page arms its prompt, then stops answering.
  click_page
  wait_for 10 test -f "$app/armed" || fail "the page was not armed"
  sleep 1
  started=$(date +%s%N)
  close_and_expect_zero "$window"
  took=$((($(date +%s%N) - started) / 1000000))
  # The bound is 2 s (the engine may give up on the page sooner); a loaded
  # machine may add some, never the page's 60 s.
  [ "$took" -lt 15000 ] || fail "closed after $took ms"
  echo "closed after $took ms"
  ;;
bursts)
  start_backend_page
  for step in 0 1; do
    echo $step >"$app/step"
    wait_for 20 page_at_step $step || fail "step $step never showed"
    click_page
    launched() { [ "$(wc -l <"$work/browser.log" 2>/dev/null || echo 0)" -gt "$step" ]; }
    more() { [ "$(wc -l <"$work/browser.log")" -gt $((step + 1)) ]; }
    wait_for 15 launched || fail "step $step: nothing opened"
    never_within 3 more || fail "step $step: $(wc -l <"$work/browser.log") launches in all"
    page_stayed
  done
  log_is browser.log "$(joined https://example.com/open0 https://example.com/link0)" ||
    fail "opened: $(cat "$work/browser.log")"
  close_and_expect_zero "$window"
  ;;
print)
  start_backend_page
  click_page
  dialog=""
  find_dialog() { dialog=$(xdotool search --onlyvisible --name '^Print$' 2>/dev/null | head -n1 || true); [ -n "$dialog" ]; }
  wait_for 30 find_dialog || fail "no print dialog"
  "$wm_close" "$dialog" || fail "could not close the print dialog"
  dialog_gone() { ! find_dialog; }
  wait_for 10 dialog_gone || fail "the print dialog stayed"
  page_stayed
  close_and_expect_zero "$window"
  ;;
*)
  fail "unknown case"
  ;;
esac
echo "ok ($case_name)"
