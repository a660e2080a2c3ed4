#!/usr/bin/env bash
# The built program under a real window manager (twm on Xvfb) that puts a
# frame with an X border and a title bar around the window: the outer edge of
# the frame, border included, ends 60 px from the right and the bottom edge of
# the screen, whatever border width the manager draws.
#   program_frame_test.sh PATH/TO/Vavur PATH/TO/x11close
set -uo pipefail
vavur=$1 x11close=$2
. "$(dirname "${BASH_SOURCE[0]}")/../support/program_env.sh"
require_env VAVUR_DB_SERVER VAVUR_DB_NAME VAVUR_DB_USER VAVUR_DB_PASSWORD \
  VAVUR_TEST_DB_ADMIN_USER VAVUR_TEST_DB_ADMIN_PASSWORD
command -v twm >/dev/null || { echo "FAIL: twm is not installed (scripts/deps.sh)" >&2; exit 1; }
start_display

app=$work/app
mkdir -p "$app"
cp "$vavur" "$app/Vavur"
bindir=$(dirname "$vavur")
[[ -f $bindir/libbass.so ]] && cp "$bindir/libbass.so" "$app/"
printf 'dinleyici@example.com\r\nRock FM\r\n' >"$app/Favlist.lst"
sql "DELETE FROM radiolist; DELETE FROM app_licenses; DELETE FROM apps;
     INSERT INTO radiolist (Kanal, url, aktif) VALUES ('Rock FM', 'http://127.0.0.1:9/rock', 1);"

wm_pid=
pid=
cleanup_extra() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null
}

# value of "Field:" in the output of xwininfo
field() { awk -v f="$1" 'index($0, f) { sub(".*" f "[ \t]*", ""); print $1; exit }' <<<"$2"; }

for border in 1 4; do
  echo "case: frame border $border px and a title bar"
  printf 'BorderWidth %s\nTitleFont "fixed"\nMenuFont "fixed"\nIconFont "fixed"\nResizeFont "fixed"\nIconManagerFont "fixed"\nRandomPlacement\nNoGrabServer\n' \
    "$border" >"$work/twmrc"
  twm -f "$work/twmrc" >"$work/twm.log" 2>&1 &
  wm_pid=$!
  sleep 1
  kill -0 "$wm_pid" 2>/dev/null || { cat "$work/twm.log" >&2; fail "twm did not start"; break; }

  # The program follows the frame for 2.5 s instead of 5 s.
  (cd / && VAVUR_FRAME_FOLLOW_MS=2500 exec "$app/Vavur") >"$work/out.log" 2>&1 &
  pid=$!
  if win=$(find_window '^Korvel - Vavur v2$' 20); then
    # The window manager's frame is the client's parent; give the program the
    # time it allows the manager to settle the frame.
    sleep 3.5
    frame=$(xwininfo -children -id "$win" | awk '/Parent window id:/{print $4}')
    info=$(xwininfo -id "$frame")
    x=$(field "Absolute upper-left X:" "$info")
    y=$(field "Absolute upper-left Y:" "$info")
    w=$(field "Width:" "$info")
    h=$(field "Height:" "$info")
    b=$(field "Border width:" "$info")
    client=$(xwininfo -id "$win")
    [[ $(field "Width:" "$client") == 307 && $(field "Height:" "$client") == 480 ]] \
      || fail "client size $(field "Width:" "$client")x$(field "Height:" "$client"), want 307x480"
    [[ $b == "$border" ]] || fail "the frame's border is $b px, want $border (is twm managing the window?)"
    [[ $h -gt 480 ]] || fail "no title bar: frame height $h"
    # X places a window by the outer corner of its border, which runs round it.
    right=$((1920 - (x + w + 2 * b)))
    bottom=$((1080 - (y + h + 2 * b)))
    echo "frame outer edge: $right px from the right, $bottom px from the bottom"
    [[ $right == 60 ]] || fail "the frame ends $right px from the right edge, want 60"
    [[ $bottom == 60 ]] || fail "the frame ends $bottom px from the bottom edge, want 60"
    "$x11close" "$win" || fail "could not ask the window to close"
    wait_exit "$pid" 20
    [[ $rc == 0 ]] || fail "exit status after closing: $rc, want 0"
  else
    fail "the main window did not appear"; cat "$work/out.log" >&2
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  fi
  pid=
  kill "$wm_pid" 2>/dev/null; wait "$wm_pid" 2>/dev/null
  wm_pid=
done

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "all cases passed"
