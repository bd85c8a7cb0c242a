#!/usr/bin/env bash
# lifeline_test.sh CASE LAUNCHER WM_CLOSE FIXTURE: the real launcher with the
# fixture interpreter (tests/fixtures/backend_app) as its backend, one that keeps
# a worker. However the launcher ends, nothing of the backend's tree may be left
# a second later; and its own standard error, closed or a pipe nobody reads
# (also while libraries warn there), never holds up the window, the close or
# the exit.
set -euo pipefail
e2e_name="lifeline $1"
source "$(dirname "$0")/lib.sh"
e2e_start case_name launcher wm_close fixture -- "$@"
case "$case_name" in
sigkill-during-start) echo worker-silent >"$app/behaviour" ;;
*) echo worker >"$app/behaviour" ;;
esac

e2e_report() {
  echo "--- backend records:"
  head -n 50 "$app"/starts/* 2>/dev/null || true
}

start_launcher() {
  case "$case_name" in
  stderr-closed) "$app/marlowix" 2>&- & ;;
  stderr-unread | stderr-unread-noisy)
    # A pipe whose reader holds it open and never reads, filled to the brim.
    # Noisy: a cache folder that cannot be made, so the graphics and web
    # libraries warn on standard error while the view is created.
    if [ "$case_name" = stderr-unread-noisy ]; then
      echo "not a folder" >"$work/cache-file"
      export XDG_CACHE_HOME="$work/cache-file"
    fi
    mkfifo "$work/fifo"
    sleep 1000 <"$work/fifo" >/dev/null 2>&1 &
    reader_pid=$!
    trap '[ -z "$reader_pid" ] || kill "$reader_pid" 2>/dev/null || true; cleanup' EXIT
    /usr/bin/python3 - "$work/fifo" <<'PY'
import os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK)
try:
    while True:
        os.write(fd, b"x" * 4096)
except BlockingIOError:
    pass
PY
    "$app/marlowix" 2>"$work/fifo" &
    ;;
  *) "$app/marlowix" 2>"$work/stderr" & ;;
  esac
  app_pid=$!
}
reader_pid=""
start_launcher

leader_recorded() { [ -s "$app/starts/0.start" ] && [ -s "$app/starts/0.workers" ]; }
wait_for 60 leader_recorded || fail "the backend never started its worker"
leader=$(sed -n 's/^pid=//p' "$app/starts/0.start")
group=$(ps -o pgid= -p "$leader" | tr -d ' ')
[ -n "$group" ] || fail "no process group for the backend $leader"
[ "$group" != "$(ps -o pgid= -p "$app_pid" | tr -d ' ')" ] ||
  fail "the backend shares the launcher's process group"

# Everything of the backend's tree still running: its group, the leader and
# its workers. Zombies count as gone: once orphaned they wait for init to reap them.
tree_left() {
  {
    ps -eo pid=,pgid=,stat= | awk -v g="$group" '$2 == g && $3 !~ /^Z/ { print $1 }'
    for pid in "$leader" $(cat "$app/starts/0.workers"); do
      [ -d "/proc/$pid" ] && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null && echo "$pid"
    done
    true
  } | sort -u | tr '\n' ' '
}
expect_tree_gone_within_a_second() {
  local start end left
  start=$(date +%s%N)
  end=$((start + 1000000000))
  left=$(tree_left)
  while [ -n "$left" ] && [ "$(date +%s%N)" -lt "$end" ]; do
    sleep 0.05
    left=$(tree_left)
  done
  [ -z "$left" ] && return
  # How long it did take, for the report.
  while [ -n "$(tree_left)" ] && [ "$(date +%s%N)" -lt $((start + 10000000000)) ]; do sleep 0.05; done
  fail "left of the backend's tree a second after the launcher's end: $left (gone after $((($(date +%s%N) - start) / 1000000)) ms)"
}
close_window() {
  local window
  window=$(main_window)
  [ -n "$window" ] || fail "no window titled Marlowix"
  close_and_expect_zero "$window"
}

case "$case_name" in
sigkill-during-start)
  kill -KILL "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  expect_tree_gone_within_a_second
  ;;
sigkill-after-hand-over)
  wait_for 60 page_asked || fail "the window never asked for the backend's page"
  kill -KILL "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  expect_tree_gone_within_a_second
  ;;
display-lost)
  wait_for 60 page_asked || fail "the window never asked for the backend's page"
  kill "$xvfb_pid"
  xvfb_pid=""
  wait_for 30 launcher_gone || fail "the launcher outlived its display"
  app_pid=""
  expect_tree_gone_within_a_second
  ;;
stderr-closed | stderr-unread | stderr-unread-noisy)
  wait_for 60 page_asked || fail "the window never asked for the backend's page"
  close_window
  expect_tree_gone_within_a_second
  [ -z "$reader_pid" ] || kill "$reader_pid"
  reader_pid=""
  ;;
*)
  fail "unknown case"
  ;;
esac
echo "ok ($case_name)"
