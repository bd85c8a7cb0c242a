#!/usr/bin/env bash
# commands_test.sh LAUNCHER WM_CLOSE: page commands end to end. The real launcher
# runs in a fresh application folder with the stand-in backend of
# tests/fixtures/commands_app, whose page walks through the stages below and
# reports every answer to the backend, which writes it to results.txt with the
# state of the login folder. A stand-in xdg-open on PATH records any hand-off.
set -euo pipefail
e2e_name=commands
source "$(dirname "$0")/lib.sh"

# The frame on the IPv6 loopback needs ::1 to exist here.
ipv6=1
if ! why=$(python3 -c 'import socket; socket.socket(socket.AF_INET6).bind(("::1", 0))' 2>&1); then
  ipv6=0
  echo "skipping the [::1] frame: no IPv6 loopback here (${why##*$'\n'})"
fi

fixture="$root/tests/fixtures/commands_app"
e2e_start launcher wm_close -- "$@"
export MX_FIXTURE_IPV6=$ipv6

mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
echo "\$*" >>"$work/xdg-open.log"
EOF
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

# A login folder from an earlier run: nothing but the page's call may remove it.
mkdir -p "$app/cache/dramabox/webview"
echo old >"$app/cache/dramabox/webview/Cookies"

"$app/marlowix" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!

running_and_handed_over() {
  kill -0 "$app_pid" 2>/dev/null || fail "the launcher ended early"
  handed_over
}
wait_for 90 running_and_handed_over || fail "no hand-over line"
find_backend
# That nothing but the call removed the login folder is read from the rows below,
# each of which the backend writes with the folder's state at that moment: by
# now the page may already have made its call.

has_line() { [ -f "$results" ] && grep -q "$1" "$results"; }
page_failed() { has_line $'\tpage error\t' && fail "the fixture page failed"; }
frames_done() { page_failed; has_line $'^frames\tall frames\tdone\t'; }
wait_for 120 frames_done || fail "the frame stage never finished"

# The frames tried every route they have. A stray call may still land: the
# login folder the frame stage put in place stays whole through a quiet period.
sentinel_gone() { [ ! -f "$app/cache/dramabox/webview/sentinel" ]; }
never_within 2 sentinel_gone ||
  fail "the login folder went while only the cross-origin frames were calling"
# The launcher's threads, sampled from here on: the burst stage must not add
# a thread per call.
baseline_threads=$(ls "/proc/$app_pid/task" | wc -l)
(
  while kill -0 "$app_pid" 2>/dev/null; do
    ls "/proc/$app_pid/task" 2>/dev/null | wc -l
    sleep 0.02
  done
) >"$work/threads" &
sampler_pid=$!
trap 'kill "$sampler_pid" 2>/dev/null || true; cleanup' EXIT
touch "$app/proceed"
finished() { page_failed; has_line $'^after\tend\tdone\t'; }
wait_for 90 finished || fail "the last stage never finished"
kill "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
peak_threads=$(sort -n "$work/threads" | tail -n1)
[ -n "$peak_threads" ] || fail "no thread count sampled"
[ "$peak_threads" -le $((baseline_threads + 8)) ] ||
  fail "the launcher went from $baseline_threads to $peak_threads threads in the burst"

# What each stage saw, and the login folder right after it.
T=$'\t'
present="webview present"
gone="webview gone, dramabox kept"
not_allowed() { echo "rejected Command $1 not allowed by ACL"; }
frame_lines() {
  local f="frame $1"
  echo "$f${T}top.marlowix.invoke${T}threw SecurityError${T}$present"
  echo "$f${T}top.document CustomEvent${T}threw SecurityError${T}$present"
  echo "$f${T}top.postMessage forged calls${T}posted${T}$present"
  echo "$f${T}top.location javascript: URL${T}threw SecurityError${T}$present"
  echo "$f${T}window.marlowix${T}undefined${T}$present"
  echo "$f${T}window.webkit${T}undefined${T}$present"
  echo "$f${T}own document CustomEvent${T}no reply${T}$present"
}
# Names that only look like the command's, as the page's JSON.stringify writes
# them, and the refusal each gets. An unpaired surrogate reads as U+FFFD.
fffd=$(printf '\357\277\275')
zwsp=$(printf '\342\200\213')
cyrillic_i=$(printf '\321\226')
fullwidth_d=$(printf '\357\275\204')
hostile_lines() {
  local name shown
  while IFS='|' read -r name shown; do
    echo "root${T}${name}${T}rejected \"Command ${shown} not allowed by ACL\"${T}$present"
  done <<EOF
"dramabox_clear_login\u0000"|dramabox_clear_login\u0000
"dramabox_clear_login\u0000evil"|dramabox_clear_login\u0000evil
"\u0000dramabox_clear_login"|\u0000dramabox_clear_login
"dramabox_clear_login\ud800"|dramabox_clear_login$fffd
"dramabox_clear_login\udc00"|dramabox_clear_login$fffd
"\ud800dramabox_clear_login"|${fffd}dramabox_clear_login
"dramabox_clear_login$zwsp"|dramabox_clear_login$zwsp
"dramabox_clear_log${cyrillic_i}n"|dramabox_clear_log${cyrillic_i}n
"${fullwidth_d}ramabox_clear_login"|${fullwidth_d}ramabox_clear_login
"dramabox_clear_login "|dramabox_clear_login 
"dramabox_clear_login\n"|dramabox_clear_login\n
"dramabox_login\u0000"|dramabox_login\u0000
""|
EOF
}
expected=$(
  echo "root${T}page${T}http://127.0.0.1:N/${T}$present"
  echo "root${T}window.webkit${T}undefined${T}$present"
  echo "root${T}dramabox_login${T}rejected Command dramabox_login not found${T}$present"
  echo "root${T}Dramabox_clear_login${T}$(not_allowed Dramabox_clear_login)${T}$present"
  echo "root${T}window.title${T}$(not_allowed window.title)${T}$present"
  echo "root${T}window.destroy${T}$(not_allowed window.destroy)${T}$present"
  echo "root${T}opener.open_url${T}$(not_allowed opener.open_url)${T}$present"
  echo "root${T}opener.reveal_in_folder${T}$(not_allowed opener.reveal_in_folder)${T}$present"
  # The window's rules decide a new-window link, and no user clicked it.
  echo "root${T}click target=_blank link${T}left alone${T}$present"
  echo "root${T}click plain link${T}left alone${T}$present"
  hostile_lines
  echo "root${T}dramabox_clear_login${T}resolved null${T}$gone"
  echo "deep${T}page${T}http://127.0.0.1:N/deeper/nested/page?x=1&y=two${T}$present"
  echo "deep${T}dramabox_clear_login${T}resolved null${T}$gone"
  echo "deep${T}navigate to localhost${T}stayed${T}$gone"
  [ "$ipv6" = 1 ] && echo "deep${T}navigate to [::1]${T}stayed${T}$gone"
  echo "frames${T}page${T}http://127.0.0.1:N/frames${T}$present"
  frame_lines 127.0.0.1
  [ "$ipv6" = 1 ] && frame_lines '[::1]'
  echo "frames${T}all frames${T}done${T}$present"
  echo "burst${T}page${T}http://127.0.0.1:N/burst${T}$present"
  echo "burst${T}1000 calls at once${T}1000 rejected 无法删除登录文件夹 $app/cache/dramabox/webview：Not a directory (os error 20)${T}$present"
  echo "after${T}page${T}http://127.0.0.1:N/after${T}$present"
  echo "after${T}dramabox_clear_login${T}resolved null${T}$gone"
  echo "after${T}end${T}done${T}$gone"
)
if [ "$(cat "$results")" != "$expected" ]; then
  diff <(echo "$expected") "$results" >&2 || true
  fail "results differ from the expected table (diff: expected -> seen)"
fi
[ -d "$app/cache/dramabox" ] && [ -d "$app/cache" ] || fail "a parent of the login folder went"
# The backend's page may not open anything, not even through a link.
[ ! -e "$work/xdg-open.log" ] || fail "xdg-open ran: $(cat "$work/xdg-open.log")"

window=$(main_window)
[ -n "$window" ] || fail "no window titled Marlowix"
close_and_expect_zero "$window"
# The launcher reaps its backend before it exits.
if kill -0 "$backend_pid" 2>/dev/null; then
  fail "backend $backend_pid outlived the launcher"
fi
backend_pid=""
echo "ok (port $port, $(wc -l <"$results") result lines, IPv6: $([ "$ipv6" = 1 ] && echo yes || echo skipped), threads $baseline_threads before the burst, at most $peak_threads)"
