#!/usr/bin/env bash
# backend_log_test.sh CASE LAUNCHER WM_CLOSE FIXTURE: the real launcher with the
# fixture interpreter (tests/fixtures/backend_app) as its backend, and the log
# of the backend's output under the user's state folder.
#   import-error      a backend that fails at import: the log holds each whole
#                     traceback, the failure says why, the close ends with 0
#   import-error-null the same started with 2>/dev/null: the log is all there is
#   hostile-output    a backend that prints terminal controls and invalid UTF-8:
#                     standard error and the log get them written out, the
#                     failure line drops the bidirectional override
#   log-fifo          a named pipe where the log would be: the backend starts all
#                     the same, without the log
#   flood             a backend that writes 1 GiB to its output as fast as it can,
#                     and goes on: the log rotates at its cap, and a close in
#                     the middle of the flood ends with 0 and leaves nothing
set -euo pipefail
e2e_name="backend log $1"
source "$(dirname "$0")/lib.sh"
e2e_start case_name launcher wm_close fixture -- "$@"
log="$XDG_STATE_HOME/com.marlowix.desktop/logs/backend.log"
cap=$((4 * 1024 * 1024))

e2e_report() {
  echo "--- backend log (tail):"
  tail -c 3000 "$log" 2>/dev/null || true
}

window=""
find_window() {
  window=$(main_window)
  [ -n "$window" ]
}

# The three starts of a backend that fails at import: each with its start line
# and its whole traceback in the log, then the launcher's failure line.
expect_three_tracebacks_logged() {
  [ "$(grep -c '^[0-9T:Z-]* === Marlowix .* starts the backend: port [0-9]*, interpreter '"$app"'/server/.venv/bin/python3$' "$log")" = 3 ] ||
    fail "not three start lines in the log"
  [ "$(grep -c '^Traceback (most recent call last):$' "$log")" = 3 ] || fail "not three tracebacks"
  [ "$(grep -c '^  File ".*/server/.venv/bin/python3", line [0-9]*, in main$' "$log")" = 3 ] ||
    fail "a traceback lacks its frames"
  [ "$(grep -c "^ModuleNotFoundError: No module named 'starlette'$" "$log")" = 3 ] ||
    fail "a traceback lacks its exception line"
  grep -q '^[0-9T:Z-]* 后台启动失败：后台退出了：exit code: 1$' "$log" || fail "no failure line in the log"
}

case "$case_name" in
import-error | import-error-null)
  echo raise >"$app/behaviour"
  if [ "$case_name" = import-error ]; then
    # GIO's debug lines stand in for any library's log message.
    G_MESSAGES_DEBUG=GLib-GIO "$app/marlowix" >"$work/stdout" 2>"$work/stderr" &
  else
    "$app/marlowix" 2>/dev/null &
  fi
  app_pid=$!
  failed() { grep -q '后台启动失败' "$log" 2>/dev/null; }
  wait_for 90 failed || fail "no failure within 90 s"
  expect_three_tracebacks_logged
  if [ "$case_name" = import-error ]; then
    # The failure line of standard error carries the status text: the failure,
    # the exception line, the log's path. The start page's status line shows
    # the same text: tests/gtk/early_failure_test.cpp reads it from the page.
    reported() { grep -q "^日志：$log\$" "$work/stderr"; }
    wait_for 10 reported || fail "no status text on standard error"
    grep -A2 '^后台启动失败：' "$work/stderr" >"$work/status"
    printf '%s\n' "后台启动失败：后台退出了：exit code: 1" \
      "ModuleNotFoundError: No module named 'starlette'" "日志：$log" | cmp -s - "$work/status" ||
      fail "status text: $(cat "$work/status")"
    # The backend's own lines still reach the launcher's standard error.
    [ "$(grep -c '^Traceback (most recent call last):$' "$work/stderr")" = 3 ] ||
      fail "the tracebacks did not reach standard error"
    # So do the libraries' own log messages from the launcher's process, to the
    # stream GLib gives them (debug messages: standard output).
    grep -q "^(marlowix:$app_pid): GLib-GIO-DEBUG: " "$work/stdout" "$work/stderr" ||
      fail "no log message of the launcher's libraries on standard output or error"
  fi
  wait_for 60 find_window || fail "no window titled Marlowix"
  close_and_expect_zero "$window"
  ;;
hostile-output)
  echo hostile >"$app/behaviour"
  "$app/marlowix" 2>"$work/stderr" &
  app_pid=$!
  failed() { grep -q '^日志：' "$work/stderr"; }
  wait_for 90 failed || fail "no failure within 90 s"
  # Valid UTF-8 without a control but tab and line feed (ESC, BEL, C1) in either.
  for f in "$work/stderr" "$log"; do
    /usr/bin/python3 - "$f" <<'PY' || fail "raw controls or invalid UTF-8 in $f"
import re, sys
text = open(sys.argv[1], "rb").read().decode("utf-8")
bad = re.findall("[\x00-\x08\x0b-\x1f\x7f-\x9f]", text)
sys.exit(f"{len(bad)} raw controls: {bad[:5]}" if bad else 0)
PY
    grep -qF '\x1b]0;owned title\x07\x1b]52;c;b3duZWQ=\x07\x1b[2J\x1b[H\x9b2J \xc2\x9b2J \xff\xfe bad' "$f" ||
      fail "the backend's line is not written out in $f"
  done
  grep -qx 'RuntimeError: reversed' "$work/stderr" || fail "the failure line: $(grep -A1 '^后台启动失败' "$work/stderr")"
  wait_for 60 find_window || fail "no window titled Marlowix"
  close_and_expect_zero "$window"
  ;;
log-fifo)
  echo worker >"$app/behaviour"
  mkdir -p "$(dirname "$log")"
  mkfifo "$log"
  "$app/marlowix" 2>"$work/stderr" &
  app_pid=$!
  wait_for 60 page_asked || fail "the window never asked for the backend's page"
  grep -q "^后台日志无法写入：$log：" "$work/stderr" || fail "no line about the log"
  [ -p "$log" ] || fail "the FIFO was replaced"
  wait_for 60 find_window || fail "no window titled Marlowix"
  close_and_expect_zero "$window"
  ;;
flood)
  echo "flood 1024" >"$app/behaviour"
  # A reader that takes the first MiB and goes: the rest of the flood meets a
  # closed stream.
  "$app/marlowix" 2> >(head -c 1048576 >"$work/stderr") &
  app_pid=$!
  wait_for 60 page_asked || fail "the window never asked for the backend's page"
  leader=$(sed -n 's/^pid=//p' "$app/starts/0.start")
  group=$(ps -o pgid= -p "$leader" | tr -d ' ')
  # The backend writes into a pipe of the launcher's and reads nothing.
  [[ "$(readlink "/proc/$leader/fd/1")" == pipe:* ]] || fail "backend stdout: $(readlink "/proc/$leader/fd/1")"
  [ "$(readlink "/proc/$leader/fd/1")" = "$(readlink "/proc/$leader/fd/2")" ] ||
    fail "backend stdout and stderr differ"
  [ "$(readlink "/proc/$leader/fd/0")" = /dev/null ] || fail "backend stdin: $(readlink "/proc/$leader/fd/0")"
  find_window || fail "no window titled Marlowix"
  # 1 GiB through the pipe: the backend never waited on it for long.
  flooded() { [ -e "$app/starts/0.flooded" ]; }
  wait_for 240 flooded || fail "the backend did not get 1 GiB out within 240 s"
  [ -f "$log.1" ] || fail "the log never rotated"
  [ ! -e "$log.2" ] || fail "more than one rotated file"
  for f in "$log" "$log.1"; do
    # The flood goes on: backend.log may be between its rename and its new start.
    size=$(stat -c %s "$f" 2>/dev/null || echo 0)
    [ "$size" -le "$cap" ] || fail "$f is $size bytes, over the cap $cap"
  done
  grep -q '^flood x*$' "$log.1" || fail "the rotated file holds no flood lines"
  # The flood goes on: the window still closes as usual.
  kill -0 "$leader" 2>/dev/null || fail "the backend ended before the close"
  close_and_expect_zero "$window"
  left=""
  gone() {
    left=$(ps -eo pid=,pgid=,stat= | awk -v g="$group" '$2 == g && $3 !~ /^Z/ { print $1 }')
    [ -z "$left" ] && ! [ -d "/proc/$leader" ]
  }
  wait_for 5 gone || fail "left of the backend after the close: $left"
  ;;
*)
  fail "unknown case"
  ;;
esac
echo "ok ($case_name)"
