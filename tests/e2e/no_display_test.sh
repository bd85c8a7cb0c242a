#!/usr/bin/env bash
# no_display_test.sh CASE LAUNCHER: without a display to use the launcher ends,
# and leaves nothing behind.
#   refused  no DISPLAY, a display nobody serves, a live display that takes no
#            more clients: one line saying so, exit code 1, no backend started
#   lost     a display that goes away at moments of the start (while GTK opens
#            it, while the window and the engine come up, while the backend
#            starts): the launcher ends, as the display library ends it, with
#            a code that is not 0, and no process of its tree is left
set -euo pipefail
case_name=$1
launcher=$2
e2e_name="no display $case_name"
source "$(dirname "$0")/lib.sh"

mkdir -p "$work/app"
install_launcher "$launcher" "$work/app"
# A backend that would show it was started.
mkdir -p "$work/app/server"
printf 'import pathlib\npathlib.Path(__file__).parents[2].joinpath("started").touch()\n' \
  >"$work/app/server/__init__.py"

occupants=()
full_pid=""
e2e_report() { [ -n "$full_pid" ] && echo "display at its limit: Xvfb $full_pid"; }
stop_full() {
  [ ${#occupants[@]} -gt 0 ] && kill "${occupants[@]}" 2>/dev/null || true
  [ -n "$full_pid" ] && kill "$full_pid" 2>/dev/null || true
  occupants=() full_pid=""
}
trap 'stop_full; cleanup' EXIT

# A live Xvfb with room for 64 clients, every one of them taken.
start_full_display() {
  local fifo number=""
  fifo=$(mktemp -u "$work/xvfb.XXXXXX")
  mkfifo "$fifo"
  Xvfb -displayfd 3 -maxclients 64 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  full_pid=$!
  read -r -t 30 number <"$fifo" || fail "Xvfb did not start"
  full_display=":$number"
  local i
  for i in $(seq 70); do
    DISPLAY=$full_display xdotool search --sync --name "no-such-window-$i" >/dev/null 2>&1 &
    occupants+=($!)
  done
  display_full() { ! DISPLAY=$full_display xdotool getdisplaygeometry >/dev/null 2>&1; }
  wait_for 30 display_full || fail "the display never reached its client limit"
  kill -0 "$full_pid" || fail "Xvfb ended"
}

run_without() { # name, then the environment changes
  local name=$1 code=0
  shift
  env "$@" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" \
    "$work/app/marlowix" 2>"$work/stderr" || code=$?
  [ "$code" -eq 1 ] || fail "$name: exit code $code, want 1"
  grep -q '^无法打开窗口：' "$work/stderr" || fail "$name: no line saying why"
  [ ! -e "$work/started" ] || fail "$name: a backend was started"
  echo "ok: $name: exit 1 with: $(grep '^无法打开窗口：' "$work/stderr")"
}

if [ "$case_name" = refused ]; then
  run_without "no DISPLAY" -u DISPLAY -u WAYLAND_DISPLAY
  run_without "a display nobody serves" -u WAYLAND_DISPLAY DISPLAY=:4095
  start_full_display
  run_without "a live display at its client limit" -u WAYLAND_DISPLAY DISPLAY="$full_display"
  kill -0 "$full_pid" || fail "the display ended"
  # Full for a moment only: the start asks again and gets its window.
  DISPLAY="$full_display" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    XDG_STATE_HOME="$work/state" "$work/app/marlowix" 2>"$work/stderr" &
  app_pid=$!
  sleep 0.5
  kill "${occupants[@]}" 2>/dev/null || true
  occupants=()
  window_up() { DISPLAY=$full_display xdotool search --onlyvisible --name '^Marlowix$' >/dev/null 2>&1; }
  wait_for 30 window_up || fail "a display full for half a second: no window"
  kill -TERM "$app_pid"
  code=0
  wait "$app_pid" || code=$?
  app_pid=""
  [ "$code" -eq 0 ] || fail "a display full for half a second: exit code $code after SIGTERM"
  echo "ok: a display full for half a second: the window came"
  stop_full
  exit 0
fi
[ "$case_name" = lost ] || fail "unknown case"

# Nothing of the launcher's tree left: no process still working in its folder.
left_in_app() {
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$work/app" ] && echo "$pid"
  done
  true
}
# Ended as by a crash (KILL) or a shutdown (TERM), in turns. A library that
# crashes on the lost connection leaves no core file here.
ulimit -c 0
signal=KILL
for ms in 100 250 400 600 1000 2500; do
  signal=$([ "$signal" = KILL ] && echo TERM || echo KILL)
  start_xvfb || fail "Xvfb did not start"
  lost_pid=$MX_XVFB_PID
  code=0
  XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" \
    "$work/app/marlowix" 2>"$work/stderr" &
  app_pid=$!
  sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
  kill -"$signal" "$lost_pid"
  wait_for 30 launcher_gone || fail "display lost ($signal) after $ms ms: the launcher is still running"
  wait "$app_pid" || code=$?
  app_pid=""
  { wait "$lost_pid"; } 2>/dev/null || true
  [ "$code" -ne 0 ] || fail "display lost ($signal) after $ms ms: exit code 0"
  wait_for 5 test -z "$(left_in_app)" || fail "display lost ($signal) after $ms ms: left running: $(left_in_app)"
  echo "ok: display lost ($signal) after $ms ms: exit $code, last line: $(tail -n1 "$work/stderr")"
done
