#!/usr/bin/env bash
# orphans.sh [CLOSES SIGTERMS SIGKILLS]: the real launcher against a backend that
# keeps a worker (the fixture interpreter in its "worker" mode), ended again and
# again at random moments of start-up, counting what is left of the backend's
# tree two seconds after the launcher has gone. Expected: 0 every time.
# Needs build/linux built and Xvfb; DISPLAY is a fresh Xvfb of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
closes=${1:-200} sigterms=${2:-50} sigkills=${3:-20}
launcher=$root/build/linux/app/marlowix
wm_close=$root/build/linux/tests/tools/wm_close
[ -x "$launcher" ] && [ -x "$wm_close" ] || { echo "build build/linux first" >&2; exit 1; }

work=$(mktemp -d /tmp/mx-orphans.XXXXXX)
source "$root/scripts/xvfb.sh"
MX_KEEP_DISPLAY="" start_xvfb
trap 'stop_xvfb; rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
cp -r "$root/tests/fixtures/backend_app" "$work/app"
cp "$launcher" "$work/app/marlowix"
echo worker >"$work/app/behaviour"

# Running (not zombie) processes among the leaders and workers recorded by this run.
left_of_tree() {
  local pid n=0
  for pid in $(sed -n 's/^pid=//p' "$work/app"/starts/*.start 2>/dev/null) \
    $(cat "$work/app"/starts/*.workers 2>/dev/null); do
    if [ -d "/proc/$pid" ] && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; then
      n=$((n + 1))
    fi
  done
  echo "$n"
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
  esac
  for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  sleep 2
  left_of_tree
}

declare -A left=() runs=() started=()
for kind in close sigterm sigkill; do
  case $kind in close) n=$closes ;; sigterm) n=$sigterms ;; sigkill) n=$sigkills ;; esac
  left[$kind]=0 runs[$kind]=0 started[$kind]=0
  for _ in $(seq "$n"); do
    l=$(one_run "$kind")
    left[$kind]=$((left[$kind] + l))
    runs[$kind]=$((runs[$kind] + 1))
    ls "$work/app"/starts/*.start >/dev/null 2>&1 && started[$kind]=$((started[$kind] + 1))
  done
  printf '%-8s runs %4d  with a backend started %4d  processes of its tree left %d\n' \
    "$kind" "${runs[$kind]}" "${started[$kind]}" "${left[$kind]}"
done
