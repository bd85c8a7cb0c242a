#!/usr/bin/env bash
# cli_test.sh LAUNCHER VERSION: --version and --help print to standard output and
# exit 0 before anything else happens: no window (there is no display to open one
# on), no profile, instance, state or log folder, no backend.
set -euo pipefail
e2e_name="command line"
source "$(dirname "$0")/lib.sh"
e2e_args launcher version -- "$@"

mkdir -p "$work/app/server"
install_launcher "$launcher" "$work/app"
printf 'import pathlib\npathlib.Path(__file__).parents[2].joinpath("started").touch()\n' \
  >"$work/app/server/__init__.py"

usage="Usage: marlowix [--version | --help]
Opens the Marlowix window and starts the backend found beside the program.
Other arguments are ignored."
# arguments | standard output
rows=(
  "--version|marlowix $version"
  "--help|$usage"
  "--unknown --version|marlowix $version"
)
for row in "${rows[@]}"; do
  args=${row%%|*}
  want=${row#*|}
  code=0
  # shellcheck disable=SC2086 # the row's arguments, split at spaces
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_DATA_HOME="$work/data" \
    XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run" \
    "$work/app/marlowix" $args 2>"$work/stderr") || code=$?
  [ "$code" -eq 0 ] || fail "$args: exit code $code"
  [ "$out" == "$want" ] || fail "$args: printed [$out], want [$want]"
  [ ! -s "$work/stderr" ] || fail "$args: wrote to standard error"
  for d in home data cache state run; do
    [ ! -e "$work/$d" ] || fail "$args: made $work/$d: $(find "$work/$d" | head -5)"
  done
  [ ! -e "$work/started" ] || fail "$args: a backend was started"
  echo "ok: $args"
done
