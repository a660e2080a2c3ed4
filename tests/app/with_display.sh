#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb, 1920x1080, no window manager)
# with Qt's X platform, as a desktop has it: windows are mapped, activated
# and given the keyboard by the X server, which the offscreen platform only
# imitates. The server ends with the command.
#   with_display.sh COMMAND [ARGS...]
set -uo pipefail
dir=$(mktemp -d)
Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do [[ -s $dir/display ]] && break; sleep 0.1; done
[[ -s $dir/display ]] || { cat "$dir/xvfb.log" >&2; echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$dir/display") QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
"$@"
