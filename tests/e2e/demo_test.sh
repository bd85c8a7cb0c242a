#!/usr/bin/env bash
# demo_test.sh BUILD-DIR WM_CLOSE: the real launcher with the demo backend on
# Debian's uvicorn, in a fresh application folder on a display of its own. The
# hand-over line must appear, the window must load the demo's page, and a
# window-manager close must end the launcher with 0 and leave no backend.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
wm_close=$2

e2e_name=demo
source "$(dirname "$0")/lib.sh"
start_own_display

bash "$root/scripts/assemble-app.sh" "$build" "$work/app" >/dev/null
# A stored login profile for the demo's clear-login button to remove.
profile="$work/app/cache/dramabox/webview"
mkdir -p "$profile/Default"
echo cookie >"$profile/Default/Cookies"
"$work/app/marlowix" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!

handed_over() { grep -q '^Marlowix http://127\.0\.0\.1:[0-9]*/$' "$work/stderr"; }
wait_for 90 handed_over || fail "no hand-over line"
port=$(sed -n 's|^Marlowix http://127\.0\.0\.1:\([0-9]*\)/$|\1|p' "$work/stderr" | head -n1)

# The backend is the launcher's child, listening on the announced port.
backend_pid=$(pgrep -P "$app_pid" -f 'uvicorn server.app:app' | head -n1 || true)
[ -n "$backend_pid" ] || fail "no backend child of the launcher"
tr '\0' ' ' <"/proc/$backend_pid/cmdline" | grep -q -- "--host 127.0.0.1 --port $port" ||
  fail "backend command line: $(tr '\0' ' ' <"/proc/$backend_pid/cmdline")"

# The window loads the demo's page: uvicorn's access log shows the page request,
# in the backend's log and passed on to the launcher's standard error.
page_loaded() { grep -q '"GET / HTTP/1.1" 200' "$work/stderr"; }
wait_for 60 page_loaded || fail "the window never asked the backend for its page"
grep -q '"GET / HTTP/1.1" 200' "$XDG_STATE_HOME/com.marlowix.desktop/logs/backend.log" ||
  fail "the backend's log lacks its access log"

window=$(xdotool search --onlyvisible --name '^Marlowix$' | head -n1 || true)
[ -n "$window" ] || fail "no window titled Marlowix"

# The demo's button is the page's only focusable element: focus the page on an
# empty spot, then Tab to the button and press it, as a user could.
press_clear_login() {
  xdotool mousemove --sync 960 900 click 1
  xdotool key --delay 100 Tab Return
}
profile_gone() { [ ! -e "$profile" ]; }
for _ in 1 2 3; do
  press_clear_login
  wait_for 10 profile_gone && break
done
profile_gone || fail "the clear-login button did not remove $profile"
[ -d "$work/app/cache/dramabox" ] || fail "the clear-login removed more than the profile"
close_and_expect_zero "$window"
# The launcher reaps the backend before it exits, so it must be gone already.
if kill -0 "$backend_pid" 2>/dev/null; then
  fail "backend $backend_pid outlived the launcher"
fi
backend_pid=""
echo "ok (port $port)"
