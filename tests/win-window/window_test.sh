#!/usr/bin/env bash
# The Win32 window shell under Wine on an X display: runs mx_shell_driver.exe,
# reads its window from outside (mx_window_probe.exe through Win32, xwininfo,
# xprop and a screenshot through X11) and closes it as a window manager would.
#
#   window_test.sh CASE   CASE: prefix | window | status | navigate | fatal | dpi
#                               | launcher-ready | launcher-exit1 | launcher-stderr1 | installer
#                               | packed-python | no-python | stop
#
# Needs DISPLAY (skips with 77 without it) and, from CMake: MX_DRIVER, MX_PROBE,
# MX_TEST_DIR (this folder), MX_PREFIX (a Wine prefix of these tests' own, so
# that registry changes and window titles stay out of other tests' way) and
# MX_WORK (scratch folder); the launcher cases also MX_LAUNCHER (marlowix.exe)
# and MX_FAKE_PYTHON (the stand-in interpreter); the installer case also
# MX_PROJECT (the source folder) and MX_BUILD (the build folder).
set -uo pipefail

case_name=$1
if [ -z "${DISPLAY:-}" ]; then
  echo "no DISPLAY: skipped"
  exit 77
fi
export WINEPREFIX=$MX_PREFIX WINEDEBUG=-all LANG=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
export MX_BROWSER_LOG=$MX_WORK/$case_name/browser.log
work=$MX_WORK/$case_name
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
check_eq() { # what expected actual
  if [ "$2" == "$3" ]; then echo "ok: $1"; else fail "$1: expected [$2], got [$3]"; fi
}
check_has() { # what file line
  if grep -qxF -- "$3" "$2"; then echo "ok: $1"; else fail "$1: no line [$3] in $2"; fi
}
check_lacks() { # what file line
  if grep -qxF -- "$3" "$2"; then fail "$1: unexpected line [$3]"; else echo "ok: $1"; fi
}

driver_pid=
start_driver() { # actions...
  printf '%s\n' "$@" > actions.txt
  wine "$MX_DRIVER" actions.txt > driver.out 2> driver.err < /dev/null &
  driver_pid=$!
  for _ in $(seq 300); do
    grep -q '^ready window main$' driver.out 2> /dev/null && return 0
    kill -0 "$driver_pid" 2> /dev/null || break
    sleep 0.1
  done
  fail "the driver did not come up"
  return 1
}
wait_driver() { # -> driver_rc
  for _ in $(seq 200); do
    kill -0 "$driver_pid" 2> /dev/null || break
    sleep 0.05
  done
  if kill -0 "$driver_pid" 2> /dev/null; then
    fail "the driver did not end"
    kill "$driver_pid"
  fi
  wait "$driver_pid"
  driver_rc=$?
  driver_pid=
}
finish() {
  [ -n "$driver_pid" ] && kill "$driver_pid" 2> /dev/null
  if [ "$failures" -ne 0 ]; then
    echo "--- driver stdout"; cat driver.out 2> /dev/null
    echo "--- driver stderr"; grep -v wine32 driver.err 2> /dev/null
    echo "--- last probe"; cat probe.out 2> /dev/null
  fi
}
trap finish EXIT

probe() { wine "$MX_PROBE" > probe.out 2> /dev/null < /dev/null; }
field() { sed -n "s/^$1 //p" probe.out; }
wait_status() { # expected (as the probe prints it)
  for _ in $(seq 100); do
    probe && [ "$(field status)" == "$1" ] && break
    sleep 0.1
  done
  check_eq "status line" "$1" "$(field status)"
}
close_like_a_window_manager() {
  # A probe that Wine could not start, or that ran while the window was still
  # being given its X11 window, names none: ask again.
  for _ in $(seq 50); do
    probe && [ -n "$(field x11-window)" ] && break
    sleep 0.1
  done
  /usr/bin/python3 "$MX_TEST_DIR/wm_delete.py" "$(field x11-window)" || fail "WM_DELETE_WINDOW not sent"
}
# The window's client area and frame: size, and the frame centred on the screen.
check_geometry() { # client-width client-height
  probe
  check_eq "client area" "$1 $2" "$(field client)"
  read -r sw sh <<< "$(field screen)"
  read -r l t r b <<< "$(field window)"
  check_eq "frame centred across" "$(((sw - (r - l)) / 2))" "$l"
  check_eq "frame centred down" "$(((sh - (b - t)) / 2))" "$t"
  # What X11 shows: the client area, at the place Win32 reports.
  local info
  info=$(xwininfo -id "$(field x11-window)")
  check_eq "X11 window size" "$1 $2" "$(awk '/Width:/{w=$2} /Height:/{h=$2} END{print w, h}' <<< "$info")"
  check_eq "X11 window place" "$(field client-origin)" \
    "$(awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} END{print x, y}' <<< "$info")"
}

# Started as a user starts it (from a folder or by the installer): waits for its window.
start_launcher() { # exe
  wine "$1" > driver.out 2> driver.err < /dev/null &
  driver_pid=$!
  for _ in $(seq 300); do
    probe && break
    sleep 0.1
  done
}
# The launcher of the folder APP, whose runtime\python holds the stand-in, handed
# over: the stand-in was started as uvicorn and the window sent its address to the browser.
check_hand_over() { # app
  local port=
  for _ in $(seq 300); do
    port=$(sed -n 's/.* --port \([0-9]*\)\r*$/\1/p' "$1/runtime/python/starts.txt" 2> /dev/null | tail -1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { fail "the stand-in interpreter in $1 was never started"; return; }
  wait_status "已在默认浏览器中打开 http://127.0.0.1:$port/"
  for _ in $(seq 100); do grep -qxF "http://127.0.0.1:$port/" browser.log 2> /dev/null && break; sleep 0.1; done
  check_has "default browser asked to open the backend" browser.log "http://127.0.0.1:$port/"
}
# The hand-over line on the launcher's standard error: sets port, and waits for
# the start page to say that the browser has the address.
wait_browser_hand_over() {
  for _ in $(seq 300); do grep -q '^Marlowix http' driver.err && break; sleep 0.1; done
  port=$(sed -n 's|^Marlowix http://127.0.0.1:\([0-9]*\)/$|\1|p' driver.err)
  [ -n "$port" ] || fail "no hand-over line on stderr"
  wait_status "已在默认浏览器中打开 http://127.0.0.1:$port/"
}
# Closes the launcher's window and waits until it is gone (its process may be
# the installer's child, not ours).
close_launcher() {
  close_like_a_window_manager
  for _ in $(seq 100); do probe || break; sleep 0.1; done
  check_eq "the launcher's window closed" "found 0" "$(head -1 probe.out)"
  [ -n "$driver_pid" ] && wait_driver && check_eq "exit code after a window-manager close" 0 "$driver_rc"
}
# The setup or uninstall dialog TITLE on the page holding the control LINE (as the
# probe prints it).
wait_dialog() { # title line
  for _ in $(seq 300); do
    wine "$MX_PROBE" "$1" > dialog.out 2> /dev/null < /dev/null && grep -qF -- "$2" dialog.out && return 0
    sleep 0.1
  done
  fail "no \"$1\" dialog with [$2]: $(cat dialog.out)"
  return 1
}
press_next() { wine "$MX_PROBE" "$1" next > /dev/null 2>&1 < /dev/null; }
# The installer, run as a user runs it, on its finish page holding the control LINE.
start_setup() { # line
  wine "$setup" < /dev/null > /dev/null 2>&1 &
  setup_pid=$!
  wait_dialog "Marlowix Setup " "$1" || exit 1
}
# Its finish page's button, then its end, within a bound.
finish_setup() {
  press_next "Marlowix Setup "
  for _ in $(seq 300); do kill -0 "$setup_pid" 2> /dev/null || break; sleep 0.1; done
  kill -0 "$setup_pid" 2> /dev/null && fail "the installer did not end after its finish page"
  wait "$setup_pid"
}
# The uninstaller runs a copy of itself from the temporary folder and returns at
# once: waits for its work on the installed files.
uninstall_silently() {
  wine "$inst/uninstall.exe" /S < /dev/null > /dev/null 2>&1
  for _ in $(seq 300); do
    [ ! -e "$inst/uninstall.exe" ] && [ ! -e "$inst/marlowix.exe" ] && break
    sleep 0.1
  done
  sleep 1 # the copy's last steps (the folder itself) follow the files
}
# Zip and installer built from this build, with the interpreter folder $1 (or
# none), and the zip with the web-runtime folder $2 (or none). Never the
# developer's own vendor/ folder: the installer takes no web runtime.
build_packages() { # [python-dir] [webview2-dir]
  source "$MX_PROJECT/scripts/release-lib.sh"
  root=$MX_PROJECT
  version=$(mx_version)
  zip=$work/marlowix-$version-windows-x64.zip
  setup=$work/marlowix-$version-setup-x64.exe
  MX_PYTHON_DIR=${1:-$work/no-python} MX_WEBVIEW2_DIR=${2:-$work/no-webview2} \
    bash "$MX_PROJECT/scripts/package-windows.sh" "$MX_BUILD" "$zip" \
    > /dev/null 2> pack.err || fail "the zip was not built: $(cat pack.err)"
  MX_PYTHON_DIR=${1:-$work/no-python} MX_WEBVIEW2_DIR=$work/no-webview2 \
    bash "$MX_PROJECT/scripts/package-windows-installer.sh" "$MX_BUILD" \
    "$setup" > /dev/null 2> pack.err || fail "the installer was not built: $(cat pack.err)"
  inst=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2> /dev/null < /dev/null | tr -d '\r')\Programs\Marlowix" 2> /dev/null)
  rm -rf "$inst"
  unzip -q "$zip" -d unzipped || fail "the zip does not unpack"
}

case $case_name in
stop)
  # The prefix's server and its session processes do not end by themselves.
  wineserver -k > /dev/null 2>&1
  exit 0
  ;;
prefix)
  wineserver -k > /dev/null 2>&1 # one left by an interrupted run may hold a gone display
  wineserver -w > /dev/null 2>&1
  ;;
esac

wineserver -p 10 > /dev/null 2>&1 # keeps the server between the Wine processes of a test
# Each case opens the window as on a first start: no placement a case before saved.
rm -f "$MX_PREFIX"/drive_c/users/*/AppData/Local/com.marlowix.desktop/window-state

case $case_name in
prefix)
  # A new prefix takes the display it is first started on.
  wineboot -i > /dev/null 2>&1
  # The "default browser" of this prefix only records what it is given.
  wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$MX_TEST_DIR/record_browser.sh" \
    /f > /dev/null 2>&1 || fail "browser stand-in not registered"
  wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f > /dev/null 2>&1
  ;;

window)
  start_driver "wait 1" || exit 1
  check_has "the ready hook gets the main window" driver.out "ready window main"
  check_has "class icon from the icon group" driver.out "class-icon 32 32"
  check_has "small class icon from the icon group" driver.out "class-icon-small 16 16"
  check_geometry 1080 800
  check_eq "class" "MarlowixWindow" "$(field class)"
  check_eq "decorated, resizable, shown" "overlapped-window yes visible yes" "$(field style)"
  check_eq "heading" "Marlowix" "$(field heading)"
  check_eq "initial status" "程序正在启动" "$(field status)"
  xid=$(field x11-window)
  check_eq "X11 title" '_NET_WM_NAME(UTF8_STRING) = "Marlowix"' "$(xprop -id "$xid" _NET_WM_NAME)"
  # The 32x32 RGBA icon, as ARGB cardinals: opaque d0 20 10 left, half-clear 10 40 e0 right.
  icon=$(xprop -id "$xid" -f _NET_WM_ICON 32c _NET_WM_ICON | sed 's/^[^=]*= //; s/,//g')
  read -r -a px <<< "$icon"
  check_eq "icon size" "32 32" "${px[0]} ${px[1]}"
  check_eq "icon pixel (0,0)" "$((0xffd02010))" "${px[2]}"
  check_eq "icon pixel (31,31)" "$((0x801040e0))" "${px[$((2 + 32 * 32 - 1))]}"
  check_eq "icon entries (one 32x32 image)" "$((2 + 32 * 32))" "${#px[@]}"
  # What is painted: the page's background, the heading above the status line, centred.
  # The window is found once it exists; Wine paints it a moment later.
  for _ in $(seq 50); do
    import -window "$xid" shot.png
    [ "$(convert shot.png -format '%[pixel:p{3,3}]' info:)" != "srgb(0,0,0)" ] && break
    sleep 0.1
  done
  check_eq "page background" "srgb(16,16,20)" "$(convert shot.png -format '%[pixel:p{3,3}]' info:)"
  box() { convert shot.png -fill black +opaque "$1" -format '%@' info:; }
  IFS='x+' read -r hw hh hx hy <<< "$(box '#f2f2f2')"
  IFS='x+' read -r pw ph px_ py <<< "$(box '#c8c8c8')"
  [ "${hw:-0}" -gt 40 ] && [ "${pw:-0}" -gt 40 ] || fail "heading or status not painted ($hw, $pw)"
  [ $((hx + hw / 2 - 540)) -ge -4 ] && [ $((hx + hw / 2 - 540)) -le 4 ] || fail "heading not centred: $hx+$hw"
  [ $((px_ + pw / 2 - 540)) -ge -4 ] && [ $((px_ + pw / 2 - 540)) -le 4 ] || fail "status not centred: $px_+$pw"
  [ "$py" -gt $((hy + hh)) ] || fail "status line not below the heading"
  mid=$(((hy + py + ph) / 2))
  [ "$mid" -ge 380 ] && [ "$mid" -le 420 ] || fail "text block not centred down: $mid"
  close_like_a_window_manager
  wait_driver
  check_eq "exit code after a window-manager close" 0 "$driver_rc"
  check_has "the exit hook ran after the window went" driver.out "exit hook, window gone"
  check_has "run returned the loop's code" driver.out "run returned 0"
  check_has "requests after the loop are refused" driver.out \
    'status after run error: the window main is closed'
  probe
  check_eq "window gone" "found 0" "$(head -1 probe.out)"
  ;;

status)
  start_driver \
    'status "后台退出了：exit code: 1 <b>&amp;</b> \"q\" \\ a\nb\tc \u00e9 \ud83d\ude00"' ||
    exit 1
  # Quotes, backslash, line break, tab, markup, Chinese, an escaped and a paired code
  # point, all as plain text (the probe writes \ \n \t for backslash, LF and tab).
  wait_status '后台退出了：exit code: 1 <b>&amp;</b> "q" \\ a\nb\tc é 😀'
  check_has "status accepted" driver.out "status ok"
  close_like_a_window_manager
  wait_driver
  check_eq "exit code" 0 "$driver_rc"
  # Many threads at once, then one more request: each is taken, and the last one is
  # carried out, so no wake-up of the UI thread was lost.
  start_driver 'flood 8 500' 'status "after the flood"' || exit 1
  wait_status 'after the flood'
  check_has "every request from eight threads accepted" driver.out "flood 4000/4000"
  close_like_a_window_manager
  wait_driver
  check_eq "exit code" 0 "$driver_rc"
  ;;

navigate)
  start_driver 'navigate http://127.0.0.1:8123/' 'wait 3000' 'navigate about:blank' 'wait 3000' \
    'navigate index.html' || exit 1
  wait_status '已在默认浏览器中打开 http://127.0.0.1:8123/'
  for _ in $(seq 100); do [ -s browser.log ] && break; sleep 0.1; done
  check_eq "default browser asked to open" "http://127.0.0.1:8123/" "$(cat browser.log 2> /dev/null)"
  # An address the drawn page cannot show says so in its status line.
  wait_status 'the built-in start page cannot show about:blank'
  wait_status '程序正在启动'
  [ "$(grep -c '^navigate ok$' driver.out)" -eq 3 ] || fail "navigations not accepted"
  close_like_a_window_manager
  wait_driver
  check_eq "exit code" 0 "$driver_rc"
  ;;

fatal)
  start_driver 'wait 200' 'fatal 主窗口' || exit 1
  wait_driver
  check_eq "fatal exit code" 3 "$driver_rc"
  grep -qxF '主窗口' driver.err || fail "fatal report not on stderr"
  check_lacks "no exit hook after a fatal stop" driver.out "exit hook"
  ;;

dpi)
  # 150 % scaling: 1620 x 1200 physical pixels, taller than the 1080-line screen and
  # still centred on it.
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f > /dev/null 2>&1
  start_driver 'wait 1'
  wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f > /dev/null 2>&1
  check_geometry 1620 1200
  close_like_a_window_manager
  wait_driver
  check_eq "exit code" 0 "$driver_rc"
  ;;

launcher-ready | launcher-exit1 | launcher-stderr1)
  # The real program in an application folder of its own, with a stand-in
  # interpreter that serves /health, exits with 1 at once, or writes a
  # traceback to standard error and exits with 1.
  app=$work/app
  mkdir -p "$app/runtime/python" "$app/dist/ui" "$app/server"
  cp "$MX_LAUNCHER" "$app/marlowix.exe"
  cp "$MX_FAKE_PYTHON" "$app/runtime/python/python.exe"
  echo '<!doctype html><title>ui</title>' > "$app/dist/ui/index.html"
  case $case_name in
  launcher-ready) echo serve ;;
  launcher-exit1) echo exit1 ;;
  launcher-stderr1) echo stderr1 ;;
  esac > "$app/runtime/python/mode.txt"
  # The backend's log, under this prefix's %LOCALAPPDATA%.
  local_app_data=$(wine cmd /c 'echo %LOCALAPPDATA%' 2> /dev/null | tr -d '\r')
  log_win="$local_app_data\com.marlowix.desktop\logs\backend.log"
  log=$(winepath -u "$log_win" 2> /dev/null)
  [ -n "$local_app_data" ] && [ -n "$log" ] || fail "no LOCALAPPDATA in the prefix"
  rm -f "$log" "$log.1"
  start_launcher "$app/marlowix.exe"
  check_geometry 1080 800
  check_eq "heading" "Marlowix" "$(field heading)"
  if [ "$case_name" == launcher-ready ]; then
    wait_browser_hand_over
    for _ in $(seq 100); do [ -s browser.log ] && break; sleep 0.1; done
    check_eq "default browser asked to open" "http://127.0.0.1:$port/" "$(cat browser.log 2> /dev/null)"
    check_eq "backend started once, as uvicorn" \
      "-m uvicorn server.app:app --host 127.0.0.1 --port $port" "$(cat "$app/runtime/python/starts.txt")"
    # The login beside the executable of a writable folder; no secret for a
    # browser that could not keep it.
    check_eq "the backend's login folder and secret" \
      "QUARN_LOGIN_PROFILE=$(winepath -w "$app" 2> /dev/null)\cache\dramabox\webview
QUARN_TOKEN=" "$(tr -d '\r' < "$app/runtime/python/env.txt")"
    pgrep -f -- "--port $port\$" > /dev/null || fail "backend not running before the close"
  elif [ "$case_name" == launcher-exit1 ]; then
    # Nothing written by the backend: the failure and where the log is.
    wait_status "后台退出了：exit code: 1\\n日志：${log_win//\\/\\\\}"
    check_has "failure on stderr" driver.err "后台启动失败：后台退出了：exit code: 1"
    check_eq "one failure line" 1 "$(grep -c '后台启动失败' driver.err)"
    check_eq "three attempts" 3 "$(wc -l < "$app/runtime/python/starts.txt")"
  else
    # The status keeps the failure first; the backend's exception line and the
    # log's path follow on lines of their own, and the page shows them so.
    wait_status "后台退出了：exit code: 1\\nRuntimeError: no database\\n日志：${log_win//\\/\\\\}"
    check_eq "three tracebacks in the log" 3 "$(grep -c '^RuntimeError: no database$' "$log" 2> /dev/null)"
    check_eq "three start lines in the log" 3 \
      "$(grep -c '=== Marlowix .* starts the backend: port [0-9]*, interpreter .*python.exe$' "$log" 2> /dev/null)"
    check_eq "the failure in the log" 1 "$(grep -c 'Z 后台启动失败：后台退出了：exit code: 1$' "$log" 2> /dev/null)"
    check_eq "the backend's lines passed on to stderr" 3 "$(grep -c '^Traceback (most recent call last):$' driver.err)"
    probe
    import -window "$(field x11-window)" shot.png
    IFS='x+' read -r _ status_h _ _ <<< "$(convert shot.png -fill black +opaque '#c8c8c8' -format '%@' info:)"
    # One line of the status is 24 pixels high (16 px at a line height of 1.5).
    [ "${status_h:-0}" -gt 48 ] || fail "the status is not painted on three lines (${status_h:-0} px high)"
  fi
  close_launcher
  if [ -n "${port:-}" ]; then
    for _ in $(seq 50); do pgrep -f -- "--port $port\$" > /dev/null || break; sleep 0.1; done
    pgrep -f -- "--port $port\$" > /dev/null && fail "backend left running after the close"
  fi
  ;;

packed-python)
  # Packed with an interpreter folder (the stand-in): the zip and the installed
  # program start and hand over, the installer offers to start it, and the
  # uninstaller takes it all away.
  export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
  mkdir -p python
  cp "$MX_FAKE_PYTHON" python/python.exe
  echo serve > python/mode.txt
  build_packages "$work/python"
  members=$(unzip -Z1 "$zip" 2> /dev/null)
  grep -qxF Marlowix/runtime/python/python.exe <<< "$members" || fail "the zip has no runtime/python/python.exe"
  grep -qxF Marlowix/runtime/python/README.txt <<< "$members" && fail "the zip says Python is still to be added"
  start_launcher unzipped/Marlowix/marlowix.exe
  check_hand_over unzipped/Marlowix
  close_launcher

  start_setup "control Button shown checked &Run Marlowix"
  rm -f browser.log
  finish_setup
  for _ in $(seq 300); do probe && break; sleep 0.1; done
  check_hand_over "$inst"
  close_launcher
  uninstall_silently
  [ -e "$inst/runtime" ] && fail "the packed Python outlived the uninstall"
  check_eq "nothing left of the install" "" "$(cd "$inst" 2> /dev/null && find . -mindepth 1)"
  rm -rf "$inst"
  ;;

no-python)
  # Packed without one: the first start says what failed, where it looked and
  # what to install; the installer does not offer a start that would fail and
  # says what is missing; the uninstaller says what it keeps.
  export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
  build_packages
  app=$(cd unzipped/Marlowix && pwd)
  w=$(winepath -w "$app" 2> /dev/null)
  log_win="$(wine cmd /c 'echo %LOCALAPPDATA%' 2> /dev/null | tr -d '\r')\com.marlowix.desktop\logs\backend.log"
  start_launcher "$app/marlowix.exe"
  want=$(printf '%s\n' "无法启动后台：program not found" "没有找到 Python。找过：" \
    "$w\runtime\python\python.exe" "$w\runtime\python\bin\python3" \
    "$w\server\.venv\Scripts\python.exe" "$w\server\.venv\bin\python3" "程序文件夹和 PATH 中的 python" \
    "请安装装有 uvicorn 和 starlette 的 Python 3：解压到程序文件夹中的 runtime\python（见 README.txt），" \
    "或装到 PATH 中后执行 python -m pip install uvicorn starlette" "日志：$log_win" |
    sed 's/\\/\\\\/g' | sed ':a;N;$!ba;s/\n/\\n/g')
  wait_status "$want"
  check_has "the failure first on stderr" driver.err "后台启动失败：无法启动后台：program not found"
  close_launcher

  start_setup "control Button hidden unchecked &Run Marlowix"
  grep -qF 'cannot start yet: no Python was found.' dialog.out ||
    fail "the finish page does not say what is missing: $(grep '^control Static shown' dialog.out)"
  finish_setup
  [ -f "$inst/marlowix.exe" ] || fail "not installed"
  sleep 2
  probe && fail "the finish page started the program"

  wine "$inst/uninstall.exe" < /dev/null > /dev/null 2>&1
  wait_dialog "Marlowix Uninstall " 'com.marlowix.desktop' || exit 1
  grep -qF 'Kept: the stored login, cache\\dramabox\\webview in that folder, and %LOCALAPPDATA%\\com.marlowix.desktop' dialog.out ||
    fail "the uninstaller does not say what it keeps"
  press_next "Marlowix Uninstall "
  wait_dialog "Marlowix Uninstall " "control Button shown unchecked &Close" && press_next "Marlowix Uninstall "
  for _ in $(seq 300); do [ ! -e "$inst/marlowix.exe" ] && break; sleep 0.1; done
  [ -e "$inst/marlowix.exe" ] && fail "the uninstaller left the program"
  rm -rf "$inst"
  ;;

installer)
  # The per-user installer as a user runs it: silently, then the program from
  # where it went, an upgrade over it, and a silent uninstall.
  export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d" # no menu entries in $HOME
  # The zip with a web-runtime installer in the build input (a stand-in: the
  # installed program would run a real one); the installer has neither part.
  mkdir -p webview2
  echo MZ > webview2/MicrosoftEdgeWebview2Setup.exe
  build_packages "" "$work/webview2"
  members=$(unzip -Z1 "$zip" 2> /dev/null)
  for m in marlowix.exe README.txt LICENSE.txt server/app.py dist/ui/index.html \
    runtime/python/README.txt vendor/webview2/MicrosoftEdgeWebview2Setup.exe; do
    grep -qxF "Marlowix/$m" <<< "$members" || fail "the zip has no Marlowix/$m"
  done
  readme=$(unzip -p "$zip" Marlowix/README.txt 2> /dev/null)
  grep -qF 'runtime\python\python.exe -m pip install uvicorn starlette' <<< "$readme" ||
    fail "the zip's README.txt does not say how to add uvicorn and starlette to runtime\python"

  win_var() { wine cmd /c echo %$1% 2> /dev/null < /dev/null | tr -d '\r'; }
  shortcut=$(winepath -u "$(win_var APPDATA)\Microsoft\Windows\Start Menu\Programs\Marlowix.lnk" 2> /dev/null)
  key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Marlowix'
  reg_value() { wine reg query "$key" /v "$1" 2> /dev/null < /dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"; }
  rm -rf "$inst" "$shortcut"
  wine reg delete "$key" /f > /dev/null 2>&1

  wine "$setup" /S < /dev/null > /dev/null 2>&1
  check_eq "setup exit code" 0 "$?"
  for f in marlowix.exe uninstall.exe README.txt LICENSE.txt server/app.py dist/ui/index.html \
    runtime/python/README.txt vendor/webview2/README.txt; do
    [ -f "$inst/$f" ] || fail "not installed: $f"
  done
  # strip stamps the time into the PE header: sizes compare, contents would not.
  x86_64-w64-mingw32-strip -o stripped.exe "$MX_LAUNCHER"
  check_eq "installed launcher is the built one, stripped" \
    "$(stat -c %s stripped.exe)" "$(stat -c %s "$inst/marlowix.exe" 2> /dev/null)"
  [ -f "$shortcut" ] || fail "no Start-menu shortcut at $shortcut"
  /usr/bin/python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
want = "Programs\\Marlowix\\marlowix.exe"
sys.exit(0 if want.encode() in data or want.encode("utf-16-le") in data else 1)' "$shortcut" ||
    fail "the shortcut does not point at the installed marlowix.exe"
  check_eq "uninstall entry: name" "Marlowix" "$(reg_value DisplayName)"
  check_eq "uninstall entry: version" "$version" "$(reg_value DisplayVersion)"
  check_eq "uninstall entry: publisher" "Marlowix developers" "$(reg_value Publisher)"
  check_eq "uninstall entry: icon" "$(win_var LOCALAPPDATA)\Programs\Marlowix\marlowix.exe,0" \
    "$(reg_value DisplayIcon)"
  check_eq "uninstall entry: silent uninstall" \
    "\"$(win_var LOCALAPPDATA)\Programs\Marlowix\uninstall.exe\" /S" "$(reg_value QuietUninstallString)"
  size=$(reg_value EstimatedSize)
  kib=$(($(du -sk --apparent-size "$inst" | cut -f1)))
  [ $((size)) -gt $((kib / 2)) ] && [ $((size)) -le $((kib * 2)) ] ||
    fail "uninstall entry: size $size KiB for $kib KiB installed"

  # The user adds a Python and logs in; an older version left a module behind.
  # An upgrade keeps the first two and takes the third away.
  mkdir -p "$inst/runtime/python" "$inst/cache/dramabox/webview/EBWebView"
  cp "$MX_FAKE_PYTHON" "$inst/runtime/python/python.exe"
  echo serve > "$inst/runtime/python/mode.txt"
  echo session > "$inst/cache/dramabox/webview/EBWebView/Cookies"
  echo old > "$inst/server/removed_module.py"
  wine "$setup" /S < /dev/null > /dev/null 2>&1
  check_eq "upgrade exit code" 0 "$?"
  check_eq "the login outlives the upgrade" session "$(cat "$inst/cache/dramabox/webview/EBWebView/Cookies" 2> /dev/null)"
  [ -f "$inst/runtime/python/python.exe" ] || fail "the user's Python did not outlive the upgrade"
  [ -e "$inst/server/removed_module.py" ] && fail "an older version's file outlived the upgrade"

  # The installed program starts and shows its start page, then the backend.
  start_launcher "$inst/marlowix.exe"
  check_eq "heading" "Marlowix" "$(field heading)"
  wait_browser_hand_over
  close_launcher

  uninstall_silently
  left=$(cd "$inst" 2> /dev/null && find . -mindepth 1 | sort | tr '\n' ' ')
  check_eq "only the login is left" \
    "./cache ./cache/dramabox ./cache/dramabox/webview ./cache/dramabox/webview/EBWebView ./cache/dramabox/webview/EBWebView/Cookies " \
    "$left"
  [ -e "$shortcut" ] && fail "the shortcut outlived the uninstall"
  wine reg query "$key" > /dev/null 2>&1 < /dev/null && fail "the uninstall entry outlived the uninstall"
  rm -rf "$inst"
  ;;

*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
