#!/usr/bin/env bash
# no_display_test.sh LAUNCHER: without a display the launcher says so on standard
# error and exits with 1: no crash, no core dump, no backend started.
set -euo pipefail
launcher=$1
e2e_name="no display"
source "$(dirname "$0")/lib.sh"

mkdir -p "$work/app"
cp "$launcher" "$work/app/marlowix"
code=0
env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  "$work/app/marlowix" 2>"$work/stderr" || code=$?
[ "$code" -eq 1 ] || fail "exit code $code, want 1"
grep -q '^无法打开窗口：' "$work/stderr" || fail "no line saying why"
echo "ok: exit 1 with: $(grep '^无法打开窗口：' "$work/stderr")"
