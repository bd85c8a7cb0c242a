# Sourced: start_xvfb sets DISPLAY to a fresh Xvfb server unless one is given.
start_xvfb() {
  if [ -n "${MX_KEEP_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then return; fi
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    MX_XVFB_PID=$!
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
    export DISPLAY=":$n"
    return
  done
  echo "no free display for Xvfb" >&2
  return 1
}
stop_xvfb() {
  [ -n "${MX_XVFB_PID:-}" ] && kill "$MX_XVFB_PID" 2>/dev/null || true
}
