#!/usr/bin/env bash
# broken_profile_test.sh BUILD-DIR: a profile folder that cannot be used never
# stops the start. In each case the launcher opens its window and hands it to the
# demo backend; where the claim cannot be had it says so on standard error and in
# its log, and a later start is never held up: it is handed over to the first, or
# runs alone as well. Nothing found in the profile's place is touched, but a
# stale socket, which is replaced.
set -euo pipefail
build=$1

e2e_name=broken-profile
source "$(dirname "$0")/lib.sh"
start_own_display

bash "$root/scripts/assemble-app.sh" "$build" "$work/app" >/dev/null

e2e_report() { launcher_errors; }
# An immutable folder cannot be removed until it is mutable again.
trap 'stop_all; chattr -i "$work"/data-*/com.marlowix.desktop 2>/dev/null; cleanup' EXIT

alone_line='^Marlowix: running as the only instance, without the profile.s claim: '

# Each case fills in the profile folder $profile (or what stands in its place).
setup_data_home_a_file() { rm -rf "$XDG_DATA_HOME" && echo data >"$XDG_DATA_HOME"; }
setup_immutable_folder() {
  mkdir -p "$profile"
  chattr +i "$profile" || fail "chattr +i needs root on a filesystem with the flag"
}
setup_lock_a_link() {
  mkdir -p "$profile"
  echo victim >"$work/victim-$name"
  ln -s "$work/victim-$name" "$profile/instance.lock"
}
setup_directory_at_socket() { mkdir -p "$profile/instance.sock" && echo kept >"$profile/instance.sock/file"; }
setup_stale_socket() {
  mkdir -p "$profile"
  /usr/bin/python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
    "$profile/instance.sock"
}

# What stayed as it was after the case.
kept_data_home_a_file() { [ "$(cat "$XDG_DATA_HOME")" = data ]; }
kept_immutable_folder() { [ -z "$(ls -A "$profile")" ]; }
kept_lock_a_link() { [ -L "$profile/instance.lock" ] && [ "$(cat "$work/victim-$name")" = victim ]; }
kept_directory_at_socket() { [ "$(cat "$profile/instance.sock/file")" = kept ]; }
kept_stale_socket() { [ -S "$profile/instance.sock" ]; } # replaced by the first start's own

# case | what a later start does while the first runs
cases=(
  "data_home_a_file|alone"
  "immutable_folder|alone"
  "lock_a_link|alone"
  "directory_at_socket|alone"
  "stale_socket|hand-over"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name later <<<"$row"
  e2e_name="broken-profile, $name"
  export XDG_DATA_HOME="$work/data-$name" XDG_STATE_HOME="$work/state-$name"
  mkdir -p "$XDG_DATA_HOME"
  profile="$XDG_DATA_HOME/com.marlowix.desktop"
  log="$XDG_STATE_HOME/com.marlowix.desktop/logs/backend.log"
  "setup_$name"

  "$work/app/marlowix" >/dev/null 2>"$work/err-$name-first" &
  pids=($!)
  first_served() { handed_over "$work/err-$name-first" || ! kill -0 "${pids[0]}" 2>/dev/null; }
  wait_for 120 first_served || fail "the first start never handed over"
  kill -0 "${pids[0]}" 2>/dev/null || fail "the first start ended"
  handed_over "$work/err-$name-first" || fail "the first start never handed over"
  [ "$(windows)" = 1 ] || fail "$(windows) windows after the first start"

  "$work/app/marlowix" >/dev/null 2>"$work/err-$name-later" &
  pids+=($!)
  if [ "$later" = hand-over ]; then
    ! grep -q "$alone_line" "$work/err-$name-first" || fail "the first start ran alone"
    expect_zero_exits "${pids[1]}"
    [ ! -s "$work/err-$name-later" ] || fail "the later start wrote: $(cat "$work/err-$name-later")"
    [ "$(windows)" = 1 ] || fail "$(windows) windows after the later start"
    pids=("${pids[0]}")
  else
    grep -q "$alone_line" "$work/err-$name-first" || fail "the first start did not say it runs alone"
    grep -q " ${alone_line#^}" "$log" || fail "the log does not say it runs alone"
    later_served() { handed_over "$work/err-$name-later" || ! kill -0 "${pids[1]}" 2>/dev/null; }
    wait_for 120 later_served || fail "the later start never handed over"
    kill -0 "${pids[1]}" 2>/dev/null || fail "the later start ended"
    grep -q "$alone_line" "$work/err-$name-later" || fail "the later start did not say it runs alone"
    two_windows() { [ "$(windows)" = 2 ]; }
    wait_for 30 two_windows || fail "$(windows) windows after the later start"
  fi

  for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && kill -TERM "$p"; done
  expect_zero_exits "${pids[@]}"
  pids=()
  no_backend() { [ "$(backends)" = 0 ]; }
  wait_for 30 no_backend || fail "a backend outlived its launcher"
  "kept_$name" || fail "what was in the profile's place changed"
  echo "ok: $name (later start: $later)"
done
echo "ok (${#cases[@]} broken profiles)"
