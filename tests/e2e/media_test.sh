#!/usr/bin/env bash
# media_test.sh LAUNCHER: videos play in the window. The real launcher runs the
# stand-in backend of tests/fixtures/media_app, whose page plays the clips of
# tests/fixtures/media one after the other (an MP4 with H.264/AAC, a WebM with
# VP9/Opus, and H.264/AAC fragments appended through Media Source Extensions) and
# reports each; every one must play past one second with frames decoded.
set -euo pipefail
e2e_name=media
source "$(dirname "$0")/lib.sh"
fixture="$root/tests/fixtures/media_app"
e2e_start launcher -- "$@"
mkdir -p "$app/dist/ui/media"
cp "$root"/tests/fixtures/media/*.mp4 "$root"/tests/fixtures/media/*.webm "$app/dist/ui/media/"

"$app/marlowix" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!
rows=(mp4 webm mse-h264)
reported() {
  kill -0 "$app_pid" 2>/dev/null || fail "the launcher ended early"
  [ -f "$results" ] && [ "$(wc -l <"$results")" -ge ${#rows[@]} ]
}
# Three clips of up to 20 s each after the start.
wait_for 150 reported || fail "the page did not report every clip"

value() { # line key
  echo " $1" | sed -n "s/.* $2=\([^ ]*\).*/\1/p"
}
failed=()
printf '%-9s %-10s %-8s %-7s %-10s %s\n' clip supported time frames callbacks error
for row in "${rows[@]}"; do
  line=$(grep "^row=$row " "$results" || true)
  [ -n "$line" ] || fail "no report for $row"
  supported=$(value "$line" supported) time=$(value "$line" time) frames=$(value "$line" frames)
  callbacks=$(value "$line" callbacks) error=$(value "$line" error)
  printf '%-9s %-10s %-8s %-7s %-10s %s\n' "$row" "$supported" "$time" "$frames" "$callbacks" "${error:--}"
  # The engine must say it can play the type (the H.264 rows say "no" and "false"
  # without a decoder), and then play it.
  if [ -n "$error" ] || ! [[ $supported =~ ^(probably|maybe|true)$ ]] ||
    ! awk -v t="$time" 'BEGIN { exit !(t > 1) }' || ! [ "${frames:-0}" -gt 0 ]; then
    failed+=("$row")
  fi
done
[ ${#failed[@]} -eq 0 ] || fail "did not play past one second with frames decoded: ${failed[*]}"

kill -TERM "$app_pid"
expect_zero_after SIGTERM
echo "ok (${rows[*]} played)"
