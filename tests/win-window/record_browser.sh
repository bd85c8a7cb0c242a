#!/bin/sh
# Stands in for the desktop's web browser inside the test prefix: records the
# addresses it is asked to open, one per line.
[ -n "$MX_BROWSER_LOG" ] && printf '%s\n' "$@" >> "$MX_BROWSER_LOG"
exit 0
