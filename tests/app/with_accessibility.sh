#!/usr/bin/env bash
# Runs a command where Qt's accessibility bridge is active, as on a desktop
# with a screen reader: its own Xvfb display, a D-Bus session with the AT-SPI
# bus, and Qt told to keep the bridge on.
#   with_accessibility.sh COMMAND [ARGS...]
set -euo pipefail
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display") QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
launcher=/usr/libexec/at-spi-bus-launcher
[[ -x $launcher ]] || { echo "$launcher missing (package at-spi2-core)" >&2; exit 1; }
# The launcher registers org.a11y.Bus on the session bus; the program waits for it.
# Not exec: the display must be stopped by cleanup once the command has ended.
rc=0
dbus-run-session -- bash -c '"$0" >/dev/null 2>&1 & launcher=$!; "${@}"; rc=$?; kill $launcher 2>/dev/null; exit $rc' \
  "$launcher" "$@" || rc=$?
exit $rc
