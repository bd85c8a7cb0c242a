#!/usr/bin/env bash
# handover_test.sh CASE LAUNCHER WM_CLOSE: after the hand-over the backend's page
# never arrives; the window must be back on the start page with a reason within
# 45 s of the hand-over line, and standard error and the log must hold the same
# reason. The backend is tests/fixtures/handover_app; CASE says what its "/" does:
#   never-answers   accepts the request and never answers
#   other-host      redirects to 127.0.0.2 on its own port
#   other-port      redirects to the next port of 127.0.0.1
#   file            redirects to file:///etc/hostname
#   start-scheme    redirects to the start page's own address
set -euo pipefail
e2e_name="handover $1"
source "$(dirname "$0")/lib.sh"
fixture="$root/tests/fixtures/handover_app"
e2e_start case_name launcher wm_close -- "$@"
e2e_report() {
  echo "--- backend log (tail):"
  tail -c 2000 "$log" 2>/dev/null || true
}
log="$XDG_STATE_HOME/com.marlowix.desktop/logs/backend.log"

lost="无法显示后台页面："
elsewhere="${lost}后台把页面转到了别处"
case "$case_name" in
never-answers) export MX_HANDOVER_ROOT=silent want="${lost}没有应答" ;;
other-host) export MX_HANDOVER_ROOT="http://127.0.0.2:PORT/" want="${elsewhere}（http://127.0.0.2:PORT/）" ;;
other-port) export MX_HANDOVER_ROOT="http://127.0.0.1:NEXT_PORT/" want="${elsewhere}（http://127.0.0.1:NEXT_PORT/）" ;;
# The engine drops this redirect without a word: the bound answers.
file) export MX_HANDOVER_ROOT="file:///etc/hostname" want="${lost}没有应答" ;;
start-scheme) export MX_HANDOVER_ROOT="marlowix://localhost/index.html" want="${elsewhere}（marlowix://localhost/index.html）" ;;
*) fail "unknown case" ;;
esac

"$app/marlowix" 2>"$work/stderr" &
app_pid=$!

wait_for 60 handed_over || fail "no hand-over"
handed_at=$SECONDS
port=$(handover_port)
want=${want//NEXT_PORT/$((port + 1))}
want=${want//PORT/$port}
line="后台启动失败：$want"

reported() { grep -qxF "$line" "$work/stderr"; }
wait_for 50 reported || fail "no reason on standard error within 50 s of the hand-over: want $line"
took=$((SECONDS - handed_at))
[ "$took" -le 45 ] || fail "the reason came $took s after the hand-over"
grep -q "^[0-9T:Z-]* $line\$" "$log" || fail "not in the log: $line"

# The start page, with its heading and status line, light on the page colour:
# not a blank dark window.
window=$(main_window)
[ -n "$window" ] || fail "no window"
drawn() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$window")"
  [ "$(import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" -colorspace Gray \
    -format '%[fx:maxima > 0.6]' info: 2>/dev/null)" = 1 ]
}
wait_for 10 drawn || fail "the window shows no text"
close_and_expect_zero "$window"
echo "ok ($case_name, the reason after $took s)"
