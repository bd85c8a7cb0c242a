#!/usr/bin/env bash
# instances_test.sh BUILD-DIR [COUNT]: one instance per user and profile, with
# the demo backend. COUNT launchers (default 6) started at once on one profile
# make one window and one backend; the others end with 0. A start while it runs
# brings that window forward and ends with 0, also while a slow peer holds a
# request open on the instance socket. After a SIGKILL of the first the
# next start works, on the port the first one used.
set -euo pipefail
build=$1
count=${2:-6}

e2e_name=instances
source "$(dirname "$0")/lib.sh"
start_own_display

bash "$root/scripts/assemble-app.sh" "$build" "$work/app" >/dev/null

e2e_report() { launcher_errors; }
trap 'stop_all; cleanup' EXIT

running() {
  local p out=()
  for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && out+=("$p"); done
  echo "${out[@]}"
}
hand_overs() { cat "$work"/err* 2>/dev/null | grep -c "$handover_line" || true; }

# Starts at once.
for i in $(seq "$count"); do
  "$work/app/marlowix" >"$work/out$i" 2>"$work/err$i" &
  pids+=($!)
done
one_left() { [ "$(running | wc -w)" = 1 ]; }
wait_for 60 one_left || fail "$(running | wc -w) of $count launchers still run"
first=$(running)
others=()
for p in "${pids[@]}"; do [ "$p" = "$first" ] || others+=("$p"); done
expect_zero_exits "${others[@]}"
pids=("$first")
served() { [ "$(hand_overs)" -ge 1 ]; }
wait_for 120 served || fail "the first launcher never handed over"
[ "$(hand_overs)" = 1 ] || fail "$(hand_overs) hand-over lines"
[ "$(windows)" = 1 ] || fail "$(windows) visible windows titled Marlowix"
[ "$(backends)" = 1 ] || fail "$(backends) backends running"
first_port=$(handover_port "$(grep -l "$handover_line" "$work"/err*)")
window=$(main_window)

# A start while it runs: another window takes the focus first, and the start
# gives it back to ours.
xev >/dev/null 2>&1 &
thief=$!
thief_shown() { xdotool search --onlyvisible --name '^Event Tester$' >/dev/null 2>&1; }
wait_for 30 thief_shown || fail "the other window did not appear"
xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^Event Tester$' | head -n1)"
[ "$(xdotool getwindowfocus)" != "$window" ] || fail "the focus did not move away"
# A peer of the same user that sends one byte of a request every 0.9 s, for longer
# than a start waits: it must hold up no other request.
/usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
for i, c in enumerate(b"present " + b"x" * 100):
    s.send(bytes([c]))
    if i == 0:
        open(sys.argv[2], "w").close()
    time.sleep(0.9)
' "$XDG_DATA_HOME/com.marlowix.desktop/instance.sock" "$work/slow-peer" 2>/dev/null &
slow_peer=$!
wait_for 30 test -e "$work/slow-peer" || fail "the slow peer did not connect"
started=$(date +%s%N)
"$work/app/marlowix" >"$work/out-later" 2>"$work/err-later" &
later=$!
expect_zero_exits "$later"
later_ms=$((($(date +%s%N) - started) / 1000000))
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ]; }
wait_for 10 focused || fail "the window was not brought forward (focus on $(xdotool getwindowfocus 2>/dev/null))"
[ "$(windows)" = 1 ] || fail "$(windows) windows after a start while one runs"
[ "$(backends)" = 1 ] || fail "$(backends) backends after a start while one runs"
[ ! -s "$work/err-later" ] || fail "the later start wrote: $(cat "$work/err-later")"
kill "$thief"
kill "$slow_peer" 2>/dev/null || true

# A killed first instance never blocks the next start.
kill -KILL "$first"
wait "$first" 2>/dev/null || true
pids=()
no_backend() { [ "$(backends)" = 0 ]; }
wait_for 30 no_backend || fail "the killed launcher's backend stayed"
"$work/app/marlowix" >"$work/out-next" 2>"$work/err-next" &
pids=($!)
next_served() { handed_over "$work/err-next"; }
wait_for 120 next_served || fail "the start after a SIGKILL never handed over"
[ "$(windows)" = 1 ] || fail "$(windows) windows after the restart"
next_port=$(handover_port "$work/err-next")
[ "$next_port" = "$first_port" ] || fail "the restart moved the backend from $first_port to $next_port"

kill -TERM "${pids[0]}"
expect_zero_exits "${pids[0]}"
pids=()
wait_for 30 no_backend || fail "a backend outlived its launcher"
echo "ok (one instance of $count, port $first_port kept; a start beside a slow peer ended in $later_ms ms)"
