#!/usr/bin/env bash
# storage_test.sh LAUNCHER: what a page stores survives restarts. The real
# launcher runs the stand-in backend of tests/fixtures/storage_app three times
# on one profile; its page reads the number the previous run stored in
# localStorage, IndexedDB and a cookie, and stores the next one in all three.
set -euo pipefail
e2e_name=storage
source "$(dirname "$0")/lib.sh"
fixture="$root/tests/fixtures/storage_app"
e2e_start launcher -- "$@"

ports=()
for run in 1 2 3; do
  : >"$work/stderr"
  "$app/marlowix" >"$work/stdout" 2>"$work/stderr" &
  app_pid=$!
  reported() {
    kill -0 "$app_pid" 2>/dev/null || fail "run $run: the launcher ended early"
    [ -f "$results" ] && [ "$(wc -l <"$results")" -ge "$run" ]
  }
  wait_for 90 reported || fail "run $run: the page did not report"
  ports+=("$(handover_port)")
  line=$(sed -n "${run}p" "$results")
  previous=$((run - 1))
  [ "$previous" = 0 ] && previous=""
  [ "$line" = "ls=$previous idb=$previous cookie=$previous stored=$run" ] ||
    fail "run $run found: $line"
  kill -TERM "$app_pid"
  expect_zero_after "SIGTERM in run $run"
done
[ "${ports[0]}" = "${ports[1]}" ] && [ "${ports[1]}" = "${ports[2]}" ] ||
  fail "the backend's port moved: ${ports[*]}"
echo "ok (port ${ports[0]} in every run)"
