#!/usr/bin/env bash
# The Debian package as a listener meets it, on this machine: installed with
# apt-get, `vavur --version` from /usr/bin without a display, then the
# program started from /usr/bin under Xvfb against the test database with a
# session bus and the null sink: its window carries the icon and the class
# the desktop entry names, the media controls name the installed entry, a
# double-click plays a station's tone, the favourites live in the listener's
# data folder and nothing is written into the package's files. The package
# is removed afterwards, also when a check fails.
#   deb_test.sh PATH/TO/vavur_VERSION_ARCH.deb PATH/TO/sound_wait PATH/TO/x11close
# Needs root (apt-get) and the services' environment; run by scripts/test.sh.
set -uo pipefail
deb=$(realpath "$1") sound_wait=$2 x11close=$3
. "$(dirname "${BASH_SOURCE[0]}")/../support/program_env.sh"
require_env VAVUR_DB_SERVER VAVUR_DB_NAME VAVUR_DB_USER VAVUR_DB_PASSWORD VAVUR_TEST_DB_ADMIN_USER \
  VAVUR_TEST_DB_ADMIN_PASSWORD PULSE_SERVER VAVUR_PULSE_MONITOR VAVUR_STREAM_MP3 VAVUR_TONE_MP3

if dpkg-query -W -f='${Status}' vavur 2>/dev/null | grep -q 'install ok installed'; then
  echo "FAIL: a package vavur is installed already; this test installs and removes its own" >&2
  exit 1
fi
pid= bus_pid= installed=0
cleanup_extra() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  [[ -n $bus_pid ]] && kill "$bus_pid" 2>/dev/null
  ((installed)) && DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -o DPkg::Lock::Timeout=300 vavur \
    >"$work/remove.log" 2>&1
}
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -o DPkg::Lock::Timeout=300 "$@"; }

echo "case: apt-get installs the package"
installed=1
if ! apt_get install "$deb" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: apt-get install failed" >&2
  exit 1
fi
id=tr.com.korvel.vavur
folder=$(dirname "$(readlink -f /usr/bin/vavur)")
[[ -f $folder/libbass.so ]] || fail "/usr/bin/vavur resolves to $folder, which has no libbass.so"
desktop-file-validate "/usr/share/applications/$id.desktop" || fail "the installed desktop entry is refused"
dpkg --verify vavur >"$work/verify-before" 2>&1 || fail "dpkg --verify: $(cat "$work/verify-before")"

echo "case: vavur --version from /usr/bin without a display"
version=$(cd / && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LANG=tr_TR.UTF-8 vavur --version 2>&1)
rc=$?
[[ $rc == 0 && $version == "Korvel Vavur 2.0" ]] || fail "vavur --version: status $rc, '$version'"

echo "case: the installed program plays a station"
start_display
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nosyslog) || fail "no session bus"
export DBUS_SESSION_BUS_ADDRESS=${bus%%$'\n'*}
bus_pid=${bus##*$'\n'}
# A listener of its own: settings from the environment, the favourites in
# the data folder (an installed copy never looks beside the program).
home=$work/home
data=$home/.local/share/Korvel/Vavur
mkdir -p "$data" "$home/.config"
printf 'dinleyici@example.com\r\n' >"$data/Favlist.lst"
rows=""
for i in $(seq 40); do rows+="${rows:+,}('Ton Radyo', '$VAVUR_STREAM_MP3', 1)"; done
sql "DELETE FROM radiolist; DELETE FROM radiouser; DELETE FROM app_licenses; DELETE FROM apps;
     INSERT INTO radiolist (Kanal, url, aktif) VALUES $rows;"
(cd / && exec env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" vavur) \
  >"$work/out.log" 2>&1 &
pid=$!
if win=$(find_window '^Korvel - Vavur v2$' 30); then
  xprop -id "$win" _NET_WM_ICON | grep -q '_NET_WM_ICON(CARDINAL) = ' || fail "the window has no icon"
  wm_class=$(xprop -id "$win" WM_CLASS)
  startup_class=$(sed -n 's/^StartupWMClass=//p' "/usr/share/applications/$id.desktop")
  [[ $wm_class == *"\"$startup_class\"" ]] || fail "window class $wm_class, the desktop entry says $startup_class"
  entry=$(gdbus call --session --dest org.mpris.MediaPlayer2.vavur --object-path /org/mpris/MediaPlayer2 \
    --method org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2 DesktopEntry 2>&1)
  entry=${entry#"(<'"}; entry=${entry%"'>,)"}
  [[ -f /usr/share/applications/$entry.desktop ]] || fail "the media controls name '$entry', not an installed entry"
  sleep 0.5
  "$sound_wait" tone "$VAVUR_TONE_MP3" 10 15000 >"$work/tone.log" 2>&1 &
  listener=$!
  xdotool mousemove --window "$win" 150 240 click --repeat 2 --delay 60 1
  wait "$listener" || fail "the station's tone was not heard: $(cat "$work/tone.log")"
  "$x11close" "$win" || fail "could not ask the window to close"
  wait_exit "$pid" 30
  [[ $rc == 0 ]] || fail "exit status after closing: $rc, want 0"
  pid=
else
  fail "the main window did not appear: $(head -c 2000 "$work/out.log")"
fi
[[ -f $data/Favlist.lst ]] || fail "the favourites left the data folder"
dpkg --verify vavur >"$work/verify-after" 2>&1 || fail "the package's files changed: $(cat "$work/verify-after")"
[[ $(LC_ALL=C ls -A "$folder") == $'Vavur\ninstalled.txt\nlibbass.so' ]] \
  || fail "the program's folder holds $(LC_ALL=C ls -A "$folder" | tr '\n' ' ')"

echo "case: apt-get removes it"
installed=0
apt_get remove --purge vavur >"$work/remove.log" 2>&1 || fail "apt-get remove failed: $(tail -5 "$work/remove.log")"
[[ ! -e /usr/bin/vavur && ! -e $folder ]] || fail "files stay after the removal"

((failures == 0)) && echo "all cases passed"
exit $((failures > 0))
