# Sourced by the black-box tests: a work folder, clean-up, polling and a display
# of the test's own. Set `e2e_name` before sourcing; a test may define
# `e2e_report` to print more on failure.
work=$(mktemp -d "/tmp/mx-${e2e_name:-e2e}.XXXXXX")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
xvfb_pid=""
app_pid=""
backend_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
  [ -n "$backend_pid" ] && kill -KILL "$backend_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  # The engine's helper processes end on their own once the launcher is gone and
  # may still write their caches for a moment.
  local _
  for _ in $(seq 50); do
    rm -rf "$work" 2>/dev/null && return
    sleep 0.1
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL (${e2e_name:-e2e}): $*" >&2
  if declare -F e2e_report >/dev/null; then e2e_report >&2; fi
  [ -n "${results:-}" ] && [ -f "$results" ] && { echo "--- results.txt:" >&2; cat "$results" >&2; }
  [ -s "$work/stderr" ] && { echo "--- launcher stderr:" >&2; cat "$work/stderr" >&2; }
  exit 1
}

# The launcher LAUNCHER and the keeper built beside it, copied into the application
# folder DIR, where the launcher finds its keeper.
install_launcher() {
  cp "$1" "$2/marlowix"
  cp "$(dirname "$1")/marlowix-keeper" "$2/marlowix-keeper"
}

# Polls `cmd` every 0.1 s for up to `seconds`; generous limits for a loaded machine.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.1
  done
}

# Closes WINDOW as a window manager would ($wm_close) and expects the launcher
# ($app_pid) to end with exit code 0.
close_and_expect_zero() {
  "$wm_close" "$1" || fail "could not send WM_DELETE_WINDOW"
  expect_ended "a window-manager close"
}
# Expects the launcher ($app_pid) to end after WHAT within SECONDS (30), with
# exit code 0.
expect_ended() {
  wait_for "${2:-30}" launcher_gone || fail "the launcher did not end after $1"
  expect_zero_after "$1"
}
# Expects the launcher ($app_pid), ended by WHAT, to end with exit code 0.
expect_zero_after() {
  local code=0
  wait "$app_pid" || code=$?
  app_pid=""
  [ "$code" -eq 0 ] || fail "exit code $code after $1"
}
launcher_gone() { ! kill -0 "$app_pid" 2>/dev/null; }

# True when `cmd` stays false for `seconds` (whole seconds), polled every 0.1 s:
# the quiet period for what must not happen, failing as soon as it does.
never_within() {
  local seconds=$1
  shift
  local end=$(($(date +%s%N) + seconds * 1000000000))
  while [ "$(date +%s%N)" -lt "$end" ]; do
    "$@" && return 1
    sleep 0.1
  done
  ! "$@"
}

# A display of our own, so parallel tests never see each other's windows; also
# gives the launcher a profile folder and a log folder of its own.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xvfb.sh"
start_own_display() {
  MX_KEEP_DISPLAY="" start_xvfb || fail "Xvfb did not start"
  xvfb_pid=$MX_XVFB_PID
  export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"
}

# The usual start of a test: names its arguments in order (e2e_start NAME... --
# "$@"), starts a display of its own and makes the application folder $app
# with the launcher $launcher in it: a copy of the folder $fixture when the
# test sets one, else empty. Fixture apps that keep a record keep it in
# $results.
e2e_start() {
  e2e_args "$@"
  start_own_display
  app="$work/app"
  results="$app/results.txt"
  if [ -n "${fixture:-}" ]; then cp -a "$fixture" "$app"; else mkdir -p "$app"; fi
  install_launcher "$launcher" "$app"
}
# Only the naming: each NAME set to the argument in its place; one missing ends
# the test.
e2e_args() {
  local names=() name
  while [ "$1" != -- ]; do
    names+=("$1")
    shift
  done
  shift
  for name in "${names[@]}"; do
    [ $# -gt 0 ] || fail "no argument for $name"
    printf -v "$name" %s "$1"
    shift
  done
}

# For tests that run several launchers from the application folder $work/app,
# their ids in `pids`.
pids=()
# Kills them and their children at once.
stop_all() {
  local p children
  for p in "${pids[@]}"; do
    children=$(pgrep -P "$p" || true)
    kill -KILL "$p" $children 2>/dev/null || true
  done
  pids=()
}
# Waits for each of PIDS to end and expects exit code 0 from every one.
expect_zero_exits() {
  local p code
  for p in "$@"; do
    wait_for 30 eval "! kill -0 $p 2>/dev/null" || fail "launcher $p did not end"
    code=0
    wait "$p" || code=$?
    [ "$code" = 0 ] || fail "launcher $p ended with $code"
  done
}
windows() { xdotool search --onlyvisible --name '^Marlowix$' 2>/dev/null | wc -l || true; }
# The launcher's window on the display; empty when none shows.
main_window() { xdotool search --onlyvisible --name '^Marlowix$' 2>/dev/null | head -n1 || true; }
# Backends started from $work/app (other tests run their own).
backends() {
  local p n=0
  for p in $(pgrep -f 'uvicorn server.app:app' || true); do
    # The keeper that starts a backend carries its command line too.
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = marlowix-keeper ] && continue
    [ "$(readlink "/proc/$p/cwd" 2>/dev/null)" = "$work/app" ] && n=$((n + 1))
  done
  echo "$n"
}
# Prints the standard error of each launcher, kept in $work/err*.
launcher_errors() {
  local f
  for f in "$work"/err*; do
    [ -e "$f" ] || continue
    echo "--- $(basename "$f"):"
    cat "$f"
  done
}

# The launcher's hand-over line, and whether FILE (its standard error, by
# default $work/stderr) has one.
handover_line='^Marlowix http://127\.0\.0\.1:[0-9]*/$'
handed_over() { grep -q "$handover_line" "${1:-$work/stderr}"; }
# The port of FILE's first hand-over line.
handover_port() { sed -n 's|^Marlowix http://127\.0\.0\.1:\([0-9]*\)/$|\1|p' "${1:-$work/stderr}" | head -n1; }
# Whether the fixture backend (tests/fixtures/backend_app) of its first start
# was asked for its page.
page_asked() { grep -q '^GET / ' "$app/starts/0.requests" 2>/dev/null; }

# The backend the launcher ($app_pid) started through its keeper for the port
# it handed over, running in the app folder ($app): sets backend_pid and port.
find_backend() {
  local keeper
  port=$(handover_port)
  keeper=$(pgrep -P "$app_pid" -x marlowix-keeper | head -n1 || true)
  [ -n "$keeper" ] || fail "no keeper child of the launcher"
  backend_pid=$(pgrep -P "$keeper" -f 'uvicorn server\.app:app' | head -n1 || true)
  [ -n "$backend_pid" ] || fail "no backend child of the keeper"
  tr '\0' ' ' <"/proc/$backend_pid/cmdline" |
    grep -q -- "-m uvicorn server.app:app --host 127.0.0.1 --port $port \?$" ||
    fail "backend command line: $(tr '\0' ' ' <"/proc/$backend_pid/cmdline")"
  [ "$(readlink "/proc/$backend_pid/cwd")" = "$app" ] || fail "the backend runs elsewhere"
}
