#!/usr/bin/env bash
# drops_test.sh LAUNCHER WM_CLOSE DRAG_SOURCE: files dragged in from another program, with
# the real launcher and the stand-in backend of tests/fixtures/drops_app. Each
# drag is a real one under Xvfb, from $drag_source's window (offering the targets
# a file manager offers) into the launcher's window:
#   - onto the page's drop zone: its drop handler reads the file's name and bytes;
#   - onto the page's file input: the input gets the file;
#   - a web address onto the zone: the handler gets the address, and no file;
#   - the page's own drag carrying a file address onto the zone: no file;
#   - onto no drop zone: nothing reaches the page, and the window stays there.
set -euo pipefail
e2e_name=drops
source "$(dirname "$0")/lib.sh"
fixture="$root/tests/fixtures/drops_app"
e2e_start launcher wm_close drag_source -- "$@"
e2e_report() {
  echo "--- reports:"
  cat "$app/reports" 2>/dev/null || true
  echo "--- alive:"
  cat "$app/alive" 2>/dev/null || true
}
export NO_AT_BRIDGE=1
mkdir -p "$work/files"
file="$work/files/报告 1.txt"
printf '第一行\nsecond line\n' >"$file"

"$app/marlowix" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!
page_up() {
  kill -0 "$app_pid" 2>/dev/null || fail "the launcher ended early"
  grep -q '^[a-z0-9]* http://127\.0\.0\.1' "$app/alive" 2>/dev/null
}
wait_for 90 page_up || fail "the page never reported"
window=$(main_window)
[ -n "$window" ] || fail "no window titled Marlowix"
eval "$(xdotool getwindowgeometry --shell "$window")"
alive_before=$(cat "$app/alive")

# Presses at FROM-X FROM-Y, moves in steps to the window's point TO-X TO-Y (page
# pixels) and lets go there, as a hand would.
drag() {
  local x0=$1 y0=$2 x1=$((X + $3)) y1=$((Y + $4)) i
  xdotool mousemove "$x0" "$y0"
  sleep 0.3
  xdotool mousedown 1
  for i in $(seq 1 25); do
    xdotool mousemove $((x0 + (x1 - x0) * i / 25)) $((y0 + (y1 - y0) * i / 25))
    sleep 0.04
  done
  sleep 0.3
  xdotool mousemove $((x1 + 4)) "$y1"
  sleep 0.3
  xdotool mouseup 1
}
# Drags WHAT offered as TARGETS from the drag source's window to TO-X TO-Y.
drag_in() {
  local source_pid
  coproc SOURCE { "$drag_source" "$1" "$2"; }
  source_pid=$SOURCE_PID
  read -r -t 30 -u "${SOURCE[0]}" _ || fail "the drag source did not start"
  drag 100 100 "$3" "$4"
  sleep 0.5
  kill "$source_pid" 2>/dev/null || true
  wait "$source_pid" 2>/dev/null || true
}
reports() { cat "$app/reports" 2>/dev/null || true; }
# True when a report line satisfies the Python expression CHECK over `r`.
reported() {
  reports | python3 -c '
import json, sys
check = sys.argv[1]
sys.exit(0 if any(eval(check, {"r": json.loads(l)}) for l in sys.stdin if l.strip()) else 1)
' "$1"
}
expected_hex=$(od -An -v -tx1 "$file" | tr -d ' \n')
got_file="r['files'] == [{'name': '报告 1.txt', 'size': $(stat -c %s "$file"), 'text': '第一行\nsecond line\n', 'hex': '$expected_hex'}]"

# A file manager that offers the file list alone.
drag_in "$file" text/uri-list 270 400
wait_for 20 reported "r['where'] == 'zone' and 'Files' in r['types'] and $got_file" ||
  fail "the drop zone did not get the file's name and bytes"

# One that offers it as text as well; onto the input.
drag_in "$file" text/uri-list,UTF8_STRING,text/plain 800 200
wait_for 20 reported "r['where'] == 'input' and $got_file" || fail "the file input did not get the file"

# A web address stays an address.
link=http://127.0.0.1:9/elsewhere
drag_in "$link" text/uri-list,text/plain 270 400
wait_for 20 reported "r['where'] == 'zone' and r['uri'].strip() == '$link' and r['files'] == []" ||
  fail "the drop zone did not get the dragged address"

# The page's own drag naming a file of the application folder.
: >"$app/reports"
drag $((X + 700)) $((Y + 450)) 270 400
wait_for 20 reported "r['where'] == 'dragstart'" || fail "the page's own drag did not start"
wait_for 20 reported "r['where'] == 'enter'" || fail "the page's own drag never reached the zone"
never_within 3 reported "r['where'] == 'zone' and r['files']" ||
  fail "a file named by the page's own drag reached the page"

# Onto no drop zone: nothing for the page, and the window stays where it was.
: >"$app/reports"
drag_in "$file" text/uri-list 800 650
never_within 3 reported "r['where'] in ('zone', 'input')" || fail "a drop outside every zone reached the page"
rm -f "$app/alive"
wait_for 10 test -f "$app/alive" || fail "the page stopped reporting after the drop"
[ "$(cat "$app/alive")" = "$alive_before" ] || fail "the window left its page: $(cat "$app/alive")"

close_and_expect_zero "$window"
echo "drops: all passed"
