#!/usr/bin/env bash
# The built program started the way a listener starts it: its own folder with
# "Favlist.lst", the real database, a real X server (Xvfb, 1920x1080, no
# window manager). Checks the window, its place and the exit status of each
# way start-up can end.
#   program_test.sh PATH/TO/Vavur PATH/TO/x11close
set -uo pipefail
vavur=$1 x11close=$2
. "$(dirname "${BASH_SOURCE[0]}")/../support/program_env.sh"
require_env VAVUR_DB_SERVER VAVUR_DB_NAME VAVUR_DB_USER VAVUR_DB_PASSWORD \
  VAVUR_TEST_DB_ADMIN_USER VAVUR_TEST_DB_ADMIN_PASSWORD
start_display
reset_db() {
  sql "DELETE FROM radiolist; DELETE FROM radiouser; DELETE FROM app_licenses; DELETE FROM apps;
       INSERT INTO radiolist (Kanal, url, aktif) VALUES ('Rock FM', 'http://127.0.0.1:9/rock', 1),
         ('Şarkı FM', 'http://127.0.0.1:9/sarki', 0);"
}

# The program's folder, as an installation has it.
app=$work/app
mkdir -p "$app"
cp "$vavur" "$app/Vavur"
bindir=$(dirname "$vavur")
[[ -f $bindir/libbass.so ]] && cp "$bindir/libbass.so" "$app/"
printf 'dinleyici@example.com\r\nRock FM\r\n' >"$app/Favlist.lst"

# Confirms a message box the way a listener does: focus it, press Return.
press_return() {
  xdotool windowfocus "$1" 2>/dev/null
  xdotool key Return 2>/dev/null
}

start() { # env assignments...
  (cd / && exec env "$@" "$app/Vavur") >"$work/out.log" 2>&1 &
  pid=$!
}

echo "case: normal start, then the close button"
reset_db
start LANG=tr_TR.UTF-8
if win=$(find_window '^Korvel - Vavur v2$' 20); then
  geo=$(xwininfo -id "$win")
  x=$(awk '/Absolute upper-left X/{print $4}' <<<"$geo")
  y=$(awk '/Absolute upper-left Y/{print $4}' <<<"$geo")
  w=$(awk '/Width:/{print $2}' <<<"$geo")
  h=$(awk '/Height:/{print $2}' <<<"$geo")
  [[ $w == 307 && $h == 480 ]] || fail "client size ${w}x${h}, want 307x480"
  [[ $x == $((1860 - w)) && $y == $((1020 - h)) ]] || fail "placed at $x,$y, want $((1860 - w)),$((1020 - h))"
  # What a task bar shows: the icon the window carries, and the class that
  # the desktop entry's StartupWMClass names.
  xprop -id "$win" _NET_WM_ICON | grep -q '_NET_WM_ICON(CARDINAL) = ' || fail "the window has no icon (_NET_WM_ICON)"
  wm_class=$(xprop -id "$win" WM_CLASS)
  [[ $wm_class == *'"Vavur"' ]] || fail "window class $wm_class, want class \"Vavur\""
  "$x11close" "$win" || fail "could not ask the window to close"
  wait_exit "$pid" 20
  [[ $rc == 0 ]] || fail "exit status after closing: $rc, want 0"
else
  fail "the main window did not appear"; cat "$work/out.log" >&2
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
fi

echo "case: database server unreachable"
start VAVUR_DB_SERVER=127.0.0.1:1
if box=$(find_window '^Hata$' 20); then
  press_return "$box"
  wait_exit "$pid" 20
  [[ $rc == 1 ]] || fail "exit status $rc, want 1"
else
  fail "no error box"; kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
fi
xdotool search --onlyvisible --name 'Korvel - Vavur v' >/dev/null 2>&1 && fail "the main window appeared"

echo "case: the catalogue can't be read"
reset_db
sql "RENAME TABLE radiolist TO radiolist_away"
start
if box=$(find_window '^Korvel - Vavur$' 20); then
  xdotool search --onlyvisible --name '^Korvel - Vavur v' >/dev/null 2>&1 && fail "the main window appeared"
  press_return "$box"
  wait_exit "$pid" 20
  [[ $rc == 0 ]] || fail "exit status $rc, want 0"
else
  fail "no message box"; kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
fi
sql "RENAME TABLE radiolist_away TO radiolist"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all cases passed"
