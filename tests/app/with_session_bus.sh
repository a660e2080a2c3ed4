#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus of its own, as a desktop
# session has one; the bus ends with the command.
#   with_session_bus.sh COMMAND [ARGS...]
set -euo pipefail
exec dbus-run-session -- "$@"
