#!/bin/sh
# A desktop session inside a Debian root, for the release test (run through run-in-root): an X
# server (Xvfb) that only this sandbox can reach, with an xauth cookie, and a session bus; then
# the command, with DISPLAY and XAUTHORITY set. Xvfb listens on its socket in the sandbox's own
# /tmp only (no TCP, no abstract socket shared with the machine).
#
#   session.sh COMMAND [ARG...]
set -eu
export HOME=/tmp/home XAUTHORITY=/tmp/home/.Xauthority
mkdir -p "$HOME"
: > "$XAUTHORITY"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
xauth -q -f "$XAUTHORITY" add :7 . "$cookie"
Xvfb :7 -auth "$XAUTHORITY" -nolisten tcp -nolisten local -screen 0 1024x768x24 \
  >/tmp/xvfb.log 2>&1 &
xvfb=$!
# The server takes connections once its socket exists (it listens before making it visible).
i=0
until [ -S /tmp/.X11-unix/X7 ]; do
  i=$((i + 1))
  if [ "$i" -gt 600 ] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "session: Xvfb did not start" >&2
    cat /tmp/xvfb.log >&2
    exit 1
  fi
  sleep 0.05
done
export DISPLAY=:7
status=0
dbus-run-session -- "$@" || status=$?
kill "$xvfb" 2>/dev/null || true
exit "$status"
