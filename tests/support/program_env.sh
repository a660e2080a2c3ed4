# Shared set-up of the tests that run the built program as a listener does;
# sourced by them after they set `set -uo pipefail`.
#
#   require_env VAR...   fail at once when a service variable is missing
#   start_display [WxH]  a private Xvfb (1920x1080 unless given, no window
#                        manager); sets DISPLAY
#   sql "STATEMENTS"     run statements as the fixtures' admin login
#   fail "message"       count a failure and go on
#   find_window RE SECS  id of the first visible window whose name matches
#   wait_exit PID SECS   wait for a process to end; sets rc (or "timeout")
# $work is a temporary folder removed on exit, with the display; a test that
# has more to end on exit defines cleanup_extra.

require_env() {
  local v
  for v in "$@"; do
    [[ -n ${!v:-} ]] || { echo "FAIL: $v is not set; start the services: scripts/services.sh start" >&2; exit 1; }
  done
}

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  declare -F cleanup_extra >/dev/null && cleanup_extra
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

start_display() {
  # -displayfd reports the number the server took once it is ready.
  Xvfb -displayfd 1 -screen 0 "${1:-1920x1080}x24" -nolisten tcp -noreset >"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
  [[ -s $work/display ]] || { cat "$work/xvfb.log" >&2; echo "FAIL: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$(head -n1 "$work/display")
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
}

sql() {
  mariadb --no-defaults -h "${VAVUR_DB_SERVER%:*}" -P "${VAVUR_DB_SERVER##*:}" \
    -u "$VAVUR_TEST_DB_ADMIN_USER" -p"$VAVUR_TEST_DB_ADMIN_PASSWORD" "$VAVUR_DB_NAME" -e "$1"
}

find_window() { # name-regex seconds
  local end=$((SECONDS + $2)) id
  while ((SECONDS < end)); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

wait_exit() { # pid seconds; sets rc
  local end=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null && ((SECONDS < end)); do sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then
    kill "$1"; wait "$1" 2>/dev/null; rc=timeout
  else
    wait "$1"; rc=$?
  fi
  # The id may be reused once the process is gone: cleanup must not kill it.
  [[ ${pid:-} == "$1" ]] && pid=
  return 0
}
