# Sourced: start_xvfb sets DISPLAY to a fresh Xvfb server unless one is given
# (MX_KEEP_DISPLAY=1 with DISPLAY set keeps that one). Xvfb picks a free display
# number itself and reports it; when it cannot start, start_xvfb fails and leaves
# DISPLAY as it was. -noreset: by default the server resets when its last client
# leaves, and drops every connection still in its set-up at that moment, so a
# client starting while a short-lived one (xdotool) ends finds no display.
start_xvfb() {
  if [ -n "${MX_KEEP_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then return 0; fi
  local fifo number=""
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/mx-xvfb.XXXXXX")
  mkfifo "$fifo" || return 1
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  MX_XVFB_PID=$!
  # The number arrives once the server listens; end of file means it ended first.
  read -r -t 30 number <"$fifo" || true
  rm -f "$fifo"
  if ! [[ $number =~ ^[0-9]+$ ]] || ! kill -0 "$MX_XVFB_PID" 2>/dev/null; then
    echo "Xvfb did not start" >&2
    kill "$MX_XVFB_PID" 2>/dev/null || true
    MX_XVFB_PID=""
    return 1
  fi
  export DISPLAY=":$number"
}
stop_xvfb() {
  [ -n "${MX_XVFB_PID:-}" ] && kill "$MX_XVFB_PID" 2>/dev/null || true
}
