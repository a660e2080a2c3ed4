#!/usr/bin/env bash
# The Windows program as a listener on a Turkish Windows runs it, under Wine:
# the deployed folder (scripts/windows/build.sh) copied to a folder of its own
# with "Favlist.lst", the real database, the local stream server, a real X
# server (Xvfb, no window manager) and the PulseAudio null sink reached
# through winepulse. Start-up must show the window with the catalogue, a
# double-click must sound the station's tone, and the favourites file must be
# rewritten in Windows-1254, the system's ANSI code page.
#   program_wine_test.sh DEPLOYED-FOLDER PATH/TO/sound_wait PATH/TO/x11close
# The host's sound_wait and x11close come from the Linux build (build/bin).
# VAVUR_WINDOWS_SCREENSHOT=FILE.png keeps a picture of the playing window.
set -uo pipefail
deploy=$1 sound_wait=$2 x11close=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../support/program_env.sh"
require_env VAVUR_DB_SERVER VAVUR_DB_NAME VAVUR_DB_USER VAVUR_DB_PASSWORD VAVUR_TEST_DB_ADMIN_USER \
  VAVUR_TEST_DB_ADMIN_PASSWORD PULSE_SERVER VAVUR_PULSE_MONITOR VAVUR_STREAM_MP3 VAVUR_TONE_MP3
for f in "$deploy/Vavur.exe" "$deploy/bass.dll" "$sound_wait" "$x11close"; do
  [[ -e $f ]] || { echo "FAIL: $f is missing" >&2; exit 1; }
done
pid=
cleanup_extra() { [[ -n $pid ]] && kill "$pid" 2>/dev/null; }
start_display

# One station listed often enough to fill the list: a click in the middle of
# the window lands on it whatever the row height of the system's font.
station="Şarkı Radyo"
rows=""
for i in $(seq 40); do rows+="${rows:+,}('$station', '$VAVUR_STREAM_MP3', 1)"; done
sql "SET NAMES utf8mb4; DELETE FROM radiolist; DELETE FROM radiouser; DELETE FROM app_licenses;
     DELETE FROM apps; INSERT INTO radiolist (Kanal, url, aktif) VALUES $rows;"

app=$work/app
cp -r "$deploy" "$app"
printf 'dinleyici@example.com\r\n' >"$app/Favlist.lst"

start() {
  (cd / && LANG=tr_TR.UTF-8 LC_ALL=tr_TR.UTF-8 exec bash "$here/../../scripts/windows/wine-run.sh" "$app/Vavur.exe") \
    >"$work/out.log" 2>&1 &
  pid=$!
}

echo "case: start-up shows the catalogue, a double-click plays the station"
start
# Wine's first start of a program maps its DLLs: give it time.
if win=$(find_window '^Korvel - Vavur v2$' 90); then
  sleep 2
  "$sound_wait" tone "$VAVUR_TONE_MP3" 10 20000 >"$work/tone.log" 2>&1 &
  listener=$!
  xdotool mousemove --window "$win" 150 240 click --repeat 2 --delay 60 1
  wait "$listener" || fail "the station's tone was not heard: $(cat "$work/tone.log")"
  if [[ -n ${VAVUR_WINDOWS_SCREENSHOT:-} ]]; then
    sleep 1
    import -window "$win" "$VAVUR_WINDOWS_SCREENSHOT"
  fi

  echo "case: a favourite is written in Windows-1254"
  # Select the station, then the favourites button in the middle of the bar.
  xdotool mousemove --window "$win" 150 240 click 1
  sleep 0.5
  xdotool mousemove --window "$win" 153 460 click 1
  want=$(printf 'dinleyici@example.com\r\n\xdeark\xfd Radyo\r\n' | od -An -tx1)
  got=
  for _ in $(seq 100); do
    got=$(od -An -tx1 "$app/Favlist.lst")
    [[ $got == "$want" ]] && break
    sleep 0.1
  done
  [[ $got == "$want" ]] || fail "Favlist.lst holds$got, want$want"

  "$x11close" "$win" || fail "could not ask the window to close"
  wait_exit "$pid" 30
  [[ $rc == 0 ]] || fail "exit status after closing: $rc, want 0"
else
  fail "the main window did not appear"; cat "$work/out.log" >&2
fi

((failures == 0)) && echo "all cases passed"
exit $((failures > 0))
