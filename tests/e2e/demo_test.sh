#!/usr/bin/env bash
# demo_test.sh BUILD-DIR WM_CLOSE: the real launcher with the demo backend on
# Debian's uvicorn, in a fresh application folder on a display of its own. The
# hand-over line must appear, the window must load the demo's page, the page's
# button must clear the stored login, and a window-manager close must end the
# launcher with 0 and leave no backend. Twice: in a folder the user may write
# (the login beside the executable), then, as an ordinary user, in one that user
# cannot write, as an installed package is (the login in the user's data folder).
# Each time the backend answers nobody but the launcher: another client without
# the run's secret gets 403 for / and /health, and the secret is neither in
# standard error nor in the log.
set -euo pipefail
build=$1
wm_close=$2

e2e_name=demo
source "$(dirname "$0")/lib.sh"
start_own_display

app="$work/app"
bash "$root/scripts/assemble-app.sh" "$build" "$app" >/dev/null

requests() { grep -c "\"GET $1 HTTP/1.1\" $2" "$work/stderr" || true; }

# run_demo LOGIN-FOLDER [COMMAND-PREFIX...]: one run, the launcher started
# through the prefix (another user's rights), its login expected in LOGIN-FOLDER.
run_demo() {
  local login=$1 token log
  shift
  : >"$work/stderr"
  "$@" "$app/marlowix" >"$work/stdout" 2>"$work/stderr" &
  app_pid=$!
  wait_for 90 handed_over || fail "no hand-over line"

  # The backend is the launcher's (through its keeper), on the announced port.
  find_backend
  env_of() { tr '\0' '\n' <"/proc/$backend_pid/environ" | sed -n "s/^$1=//p"; }
  token=$(env_of QUARN_TOKEN)
  [[ $token =~ ^[0-9a-f]{64}$ ]] || fail "QUARN_TOKEN is \"$token\""
  [ "$(env_of QUARN_LOGIN_PROFILE)" = "$login" ] ||
    fail "QUARN_LOGIN_PROFILE is \"$(env_of QUARN_LOGIN_PROFILE)\", not $login"

  # The window loads the demo's page through the secret's address, and the
  # page's own requests pass with the session cookie it got: uvicorn's access
  # log, in the backend's log and passed on to the launcher's standard error.
  page_loaded() { [ "$(requests / 200)" -ge 1 ] && [ "$(requests /login 200)" -ge 1 ]; }
  wait_for 60 page_loaded || fail "the window never got the backend's page and its login state"
  [ "$(requests '/?quarn_token=-' 303)" -ge 1 ] || fail "the first request did not carry the secret"
  log="$XDG_STATE_HOME/com.marlowix.desktop/logs/backend.log"
  grep -q '"GET / HTTP/1.1" 200' "$log" || fail "the backend's log lacks its access log"

  # Anyone else on the machine: refused, whatever the path.
  local path code
  for path in / /health /login /index.html; do
    code=$(curl -s --max-time 10 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port$path")
    [ "$code" = 403 ] || fail "GET $path without the secret: $code"
  done
  grep -qF "$token" "$work/stderr" "$log" && fail "the secret was written out"

  window=$(main_window)
  [ -n "$window" ] || fail "no window titled Marlowix"

  # The demo keeps its login marker there; the page's button clears it, and the
  # page asks the backend for the login's state again to say so. The button is
  # the page's first focusable element: focus the page on an empty spot, then
  # Tab to the button and press it, as a user could.
  [ -f "$login/demo-login.txt" ] || fail "the demo wrote no login marker in $login"
  local asked
  asked=$(requests /login 200)
  press_clear_login() {
    xdotool mousemove --sync 960 900 click 1
    xdotool key --delay 100 Tab Return
  }
  login_gone() { [ ! -e "$login" ]; }
  for _ in 1 2 3; do
    press_clear_login
    wait_for 10 login_gone && break
  done
  login_gone || fail "the clear-login button did not remove $login"
  [ -d "$(dirname "$login")" ] || fail "the clear-login removed more than the login folder"
  asked_again() { [ "$(requests /login 200)" -gt "$asked" ]; }
  wait_for 10 asked_again || fail "the page did not look at the login again after clearing it"
  close_and_expect_zero "$window"
  # The launcher reaps the backend before it exits, so it must be gone already.
  if kill -0 "$backend_pid" 2>/dev/null; then
    fail "backend $backend_pid outlived the launcher"
  fi
  backend_pid=""
}

# A tarball's folder: the login beside the executable, also one stored before.
mkdir -p "$app/cache/dramabox/webview/Default"
echo cookie >"$app/cache/dramabox/webview/Default/Cookies"
run_demo "$app/cache/dramabox/webview"
first_port=$port

# An installed package's folder, read-only to the user who starts it: as root,
# an ordinary user runs it (nobody, with folders of its own); else the folder is
# made read-only. The login goes to that user's data folder, next to the window's
# profile, and nothing is written beside the executable.
rm -rf "$app/cache"
user_home="$work/user"
mkdir -p "$user_home"
export XDG_DATA_HOME="$user_home/data" XDG_CACHE_HOME="$user_home/cache"
export XDG_STATE_HOME="$user_home/state"
as_user=()
if [ "$(id -u)" = 0 ]; then
  chmod 755 "$work"
  chown -R nobody: "$user_home"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups -- env HOME="$user_home")
else
  trap 'chmod -R u+w "$app"; cleanup' EXIT
  chmod -R a-w "$app"
fi
run_demo "$XDG_DATA_HOME/com.marlowix.desktop/cache/dramabox/webview" "${as_user[@]}"
[ ! -e "$app/cache" ] || fail "the read-only run wrote beside the executable"
chmod -R u+w "$app"
echo "ok (ports $first_port, $port)"
