#!/usr/bin/env bash
# Runs a command on a small desktop of its own: an X display (Xvfb), a
# private D-Bus session bus, a notification server (dunst) on that bus and a
# system tray (trayer) on that display; all of them end with the command.
#   with_desktop.sh COMMAND [ARGS...]
set -euo pipefail
for tool in Xvfb dbus-run-session dunst trayer xdotool gdbus; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/deps.sh)" >&2; exit 1; }
done
dir=$(mktemp -d)
cleanup() {
  for p in ${pids:-}; do kill "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
# The display number is the server's choice: tests running side by side
# each get a free one.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
pids=$!
for _ in $(seq 200); do [[ -s $dir/display ]] && break; sleep 0.05; done
[[ -s $dir/display ]] || { echo "Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(cat "$dir/display")
export QT_QPA_PLATFORM=xcb
export VAVUR_DESKTOP_DIR=$dir
dbus-run-session -- bash -c '
  set -euo pipefail
  dunst >"$VAVUR_DESKTOP_DIR/dunst.log" 2>&1 & d=$!
  trayer --edge top --align right >"$VAVUR_DESKTOP_DIR/trayer.log" 2>&1 & t=$!
  trap "kill $d $t 2>/dev/null || true" EXIT
  # Both are up once dunst has its name on the bus and the tray its
  # selection on the display (trayer maps its window after taking it).
  for _ in $(seq 200); do
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner \
      org.freedesktop.Notifications 2>/dev/null | grep -q true && xdotool search --class trayer >/dev/null 2>&1 && break
    sleep 0.05
  done
  "$@"
' with_desktop "$@"
