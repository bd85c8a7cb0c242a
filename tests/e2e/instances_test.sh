#!/usr/bin/env bash
# instances_test.sh BUILD-DIR [COUNT]: COUNT launchers (default 6) started at
# once from one application folder, sharing one display and one browsing
# profile, each with the demo backend. Every one must run its own backend, show
# its own window and have that window ask its backend for the page; then each
# ends with 0 on a termination request and leaves no backend behind.
set -euo pipefail
build=$1
count=${2:-6}
root=$(cd "$(dirname "$0")/../.." && pwd)

e2e_name=instances
source "$(dirname "$0")/lib.sh"
start_own_display

bash "$root/scripts/assemble-app.sh" "$build" "$work/app" >/dev/null

pids=()
e2e_report() {
  local i
  for i in $(seq "$count"); do
    echo "--- launcher $i stderr:"
    cat "$work/err$i" 2>/dev/null || true
  done
}
stop_all() {
  local p children
  for p in "${pids[@]}"; do
    children=$(pgrep -P "$p" || true)
    kill -KILL "$p" $children 2>/dev/null || true
  done
}
trap 'stop_all; cleanup' EXIT

for i in $(seq "$count"); do
  "$work/app/marlowix" >"$work/out$i" 2>"$work/err$i" &
  pids+=($!)
done

# uvicorn's access log, passed on to its launcher's standard error, shows the
# page request of that launcher's window.
all_pages_asked() {
  local i
  for i in $(seq "$count"); do
    grep -q '"GET / HTTP/1.1" 200' "$work/err$i" || return 1
  done
}
wait_for 180 all_pages_asked || fail "not every window asked its backend for the page"

ports=()
for i in $(seq "$count"); do
  line=$(grep -c '^Marlowix http://127\.0\.0\.1:[0-9]*/$' "$work/err$i" || true)
  [ "$line" = 1 ] || fail "launcher $i wrote $line hand-over lines"
  ports+=("$(sed -n 's|^Marlowix http://127\.0\.0\.1:\([0-9]*\)/$|\1|p' "$work/err$i")")
  kill -0 "${pids[$((i - 1))]}" 2>/dev/null || fail "launcher $i ended"
done
distinct=$(printf '%s\n' "${ports[@]}" | sort -u | wc -l)
[ "$distinct" = "$count" ] || fail "backends share ports: ${ports[*]}"

windows=$(xdotool search --onlyvisible --name '^Marlowix$' 2>/dev/null | wc -l || true)
[ "$windows" = "$count" ] || fail "$windows visible windows titled Marlowix, want $count"

backends=()
for p in "${pids[@]}"; do
  b=$(pgrep -P "$p" -f 'uvicorn server.app:app' | head -n1 || true)
  [ -n "$b" ] || fail "launcher $p has no backend child"
  backends+=("$b")
done

for i in $(seq "$count"); do
  kill -TERM "${pids[$((i - 1))]}"
done
for i in $(seq "$count"); do
  code=0
  wait "${pids[$((i - 1))]}" || code=$?
  [ "$code" = 0 ] || fail "launcher $i ended with $code after SIGTERM"
done
pids=()
for b in "${backends[@]}"; do
  ! kill -0 "$b" 2>/dev/null || fail "backend $b outlived its launcher"
done
echo "ok ($count windows on ports ${ports[*]})"
