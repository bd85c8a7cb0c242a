#!/usr/bin/env bash
# orphans.sh [CLOSES SIGTERMS SIGKILLS [BEHAVIOURS...]]: the real launcher against
# a backend that keeps a worker (the fixture interpreter's "worker" modes: a plain
# worker, one in a session of its own, a double-forked daemon, one beside a
# SIGTERM to the backend's own group), ended again and again at random moments of
# start-up (and by SIGKILL once the worker runs), counting what is left of the backend's tree (and its keeper) two
# seconds after the launcher has gone. Expected: 0 every time.
# Needs build/linux built and Xvfb; DISPLAY is a fresh Xvfb of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
closes=${1:-200} sigterms=${2:-50} sigkills=${3:-20}
shift $(($# < 3 ? $# : 3))
if [ $# -gt 0 ]; then
  behaviours=("$@")
else
  behaviours=(worker worker-setsid worker-daemon worker-term-group)
fi
launcher=$root/build/linux/app/marlowix
wm_close=$root/build/linux/tests/tools/wm_close
[ -x "$launcher" ] && [ -x "$launcher-keeper" ] && [ -x "$wm_close" ] ||
  { echo "build build/linux first" >&2; exit 1; }

work=$(mktemp -d /tmp/mx-orphans.XXXXXX)
source "$root/scripts/xvfb.sh"
MX_KEEP_DISPLAY="" start_xvfb
trap 'stop_xvfb; rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
cp -r "$root/tests/fixtures/backend_app" "$work/app"
cp "$launcher" "$launcher-keeper" "$work/app/"

# Running (not zombie) processes among the leaders and workers recorded by this
# run, and any other process still working in the application folder (the keeper).
# Counted, then killed, so that no run counts another's.
left_of_tree() {
  local pid
  {
    for pid in $(sed -n 's/^pid=//p' "$work/app"/starts/*.start 2>/dev/null) \
      $(cat "$work/app"/starts/*.workers 2>/dev/null); do
      echo "$pid"
    done
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
      [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$work/app" ] && echo "$pid"
    done
    true
  } | sort -u | while read -r pid; do
    [ -d "/proc/$pid" ] && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null && echo "$pid"
  done >"$work/left"
  xargs -r kill -KILL <"$work/left" 2>/dev/null || true
  wc -l <"$work/left"
}

# A random moment of start-up: 0 to 3 s after exec, in ms.
random_ms() { echo $((RANDOM % 3000)); }

one_run() { # kind
  rm -rf "$work/app/starts"
  "$work/app/marlowix" 2>/dev/null &
  local app=$! window="" t
  case "$1" in
  close)
    # The close comes at a random moment once the window is there.
    for _ in $(seq 300); do
      window=$(xdotool search --onlyvisible --name '^Marlowix$' 2>/dev/null | head -n1 || true)
      [ -n "$window" ] && break
      sleep 0.02
    done
    sleep "$(awk "BEGIN { print $(random_ms) / 1000 }")"
    [ -n "$window" ] && "$wm_close" "$window" >/dev/null 2>&1 || kill -TERM "$app" 2>/dev/null || true
    ;;
  sigterm)
    sleep "$(awk "BEGIN { print $(random_ms) / 1000 }")"
    kill -TERM "$app" 2>/dev/null || true
    ;;
  sigkill)
    sleep "$(awk "BEGIN { print $(random_ms) / 1000 }")"
    kill -KILL "$app" 2>/dev/null || true
    ;;
  sigkill-started)
    # Once the worker is recorded (a loaded machine may take longer than 3 s to
    # get there), then at a random moment of the next second.
    for _ in $(seq 600); do
      ls "$work/app"/starts/*.workers >/dev/null 2>&1 && break
      sleep 0.05
    done
    sleep "$(awk "BEGIN { print $((RANDOM % 1000)) / 1000 }")"
    kill -KILL "$app" 2>/dev/null || true
    ;;
  esac
  for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  sleep 2
  left_of_tree
}

for behaviour in "${behaviours[@]}"; do
  echo "$behaviour" >"$work/app/behaviour"
  for kind in close sigterm sigkill sigkill-started; do
    case $kind in close) n=$closes ;; sigterm) n=$sigterms ;; *) n=$sigkills ;; esac
    left=0 runs=0 started=0
    for _ in $(seq "$n"); do
      l=$(one_run "$kind")
      left=$((left + l))
      runs=$((runs + 1))
      ls "$work/app"/starts/*.workers >/dev/null 2>&1 && started=$((started + 1))
    done
    printf '%-18s %-8s runs %4d  with a worker started %4d  processes of its tree left %d\n' \
      "$behaviour" "$kind" "$runs" "$started" "$left"
  done
done
