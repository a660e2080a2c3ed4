#!/usr/bin/env bash
# The built program as a listener runs it: its own folder with libbass.so and
# "Favlist.lst", the real database, the local stream server, a real X server
# (Xvfb, no window manager) and the PulseAudio null sink. A double-click on a
# station must sound its tone; the play/pause button must silence it; a close
# while a station is still buffering must end the start and then the program
# normally, also when the station trickles and the start waits for its
# time-outs.
#   program_playback_test.sh PATH/TO/Vavur PATH/TO/sound_wait PATH/TO/x11close
set -uo pipefail
vavur=$1 sound_wait=$2 x11close=$3
. "$(dirname "${BASH_SOURCE[0]}")/../support/program_env.sh"
require_env VAVUR_DB_SERVER VAVUR_DB_NAME VAVUR_DB_USER VAVUR_DB_PASSWORD VAVUR_TEST_DB_ADMIN_USER \
  VAVUR_TEST_DB_ADMIN_PASSWORD PULSE_SERVER VAVUR_PULSE_MONITOR VAVUR_STREAM_MP3 VAVUR_TONE_MP3 \
  VAVUR_FAULT_URL
pid=
cleanup_extra() { [[ -n $pid ]] && kill "$pid" 2>/dev/null; }
start_display
# A catalogue of one station, listed often enough to fill the list, so that a
# double-click in the middle of the window lands on it whatever the row height.
catalogue() { # name url
  local rows="" i
  for i in $(seq 40); do rows+="${rows:+,}('$1', '$2', 1)"; done
  sql "SET NAMES utf8mb4; DELETE FROM radiolist; DELETE FROM radiouser; DELETE FROM app_licenses;
       DELETE FROM apps; INSERT INTO radiolist (Kanal, url, aktif) VALUES $rows;"
}

app=$work/app
mkdir -p "$app"
cp "$vavur" "$app/Vavur"
cp "$(dirname "$vavur")/libbass.so" "$app/" || { echo "FAIL: no libbass.so beside the program" >&2; exit 1; }
printf 'dinleyici@example.com\r\n' >"$app/Favlist.lst"

start() {
  (cd / && exec "$app/Vavur") >"$work/out.log" 2>&1 &
  pid=$!
}
double_click_station() { # window
  xdotool mousemove --window "$1" 150 240 click --repeat 2 --delay 60 1
}
click_play_pause() { # window (the button sits in the lower right corner)
  xdotool mousemove --window "$1" 286 460 click 1
}

echo "case: a double-click plays the station, the button pauses it"
catalogue "Ton Radyo" "$VAVUR_STREAM_MP3"
start
if win=$(find_window '^Korvel - Vavur v2$' 20); then
  sleep 0.5
  "$sound_wait" tone "$VAVUR_TONE_MP3" 10 10000 >"$work/tone.log" 2>&1 &
  listener=$!
  double_click_station "$win"
  wait "$listener" || fail "the station's tone was not heard: $(cat "$work/tone.log")"
  "$sound_wait" silence 4000 >"$work/silence.log" 2>&1 &
  listener=$!
  click_play_pause "$win"
  wait "$listener" || fail "the play/pause button did not silence the station: $(cat "$work/silence.log")"
  "$x11close" "$win" || fail "could not ask the window to close"
  wait_exit "$pid" 20
  [[ $rc == 0 ]] || fail "exit status after closing: $rc, want 0"
else
  fail "the main window did not appear"; cat "$work/out.log" >&2
fi

echo "case: the window is closed while a station is buffering"
# 4000 bytes a second: the start takes seconds to fill its buffer.
catalogue "Yavaş Radyo" "$VAVUR_FAULT_URL/slow?rate=4000"
start
if win=$(find_window '^Korvel - Vavur v2$' 20); then
  sleep 0.5
  double_click_station "$win"
  sleep 0.5
  "$x11close" "$win" || fail "could not ask the window to close"
  wait_exit "$pid" 60
  [[ $rc == 0 ]] || { fail "exit status after closing while buffering: $rc, want 0"; cat "$work/out.log" >&2; }
else
  fail "the main window did not appear"; cat "$work/out.log" >&2
fi

echo "case: the window is closed while a station trickles after its head"
# Two bytes a second after a text head: the start ends at the engine's
# connect plus read time-out, here 1.5 s + 1.5 s instead of 5 s + 5 s; the
# close then ends the program within a second of that, with status 0.
catalogue "Damla Radyo" "$VAVUR_FAULT_URL/slow?ctype=text/html&rate=2&secs=120"
VAVUR_ENGINE_NET_TIMEOUT_MS=1500 VAVUR_ENGINE_NET_READTIMEOUT_MS=1500 start
if win=$(find_window '^Korvel - Vavur v2$' 20); then
  sleep 0.5
  double_click_station "$win"
  sleep 0.5
  "$x11close" "$win" || fail "could not ask the window to close"
  # 3 s of time-outs from the double-click, 1 s to close, and a margin.
  wait_exit "$pid" 7
  [[ $rc == 0 ]] || { fail "exit status after closing while a station trickles: $rc, want 0"; cat "$work/out.log" >&2; }
else
  fail "the main window did not appear"; cat "$work/out.log" >&2
fi

((failures == 0)) && echo "all cases passed"
exit $((failures > 0))
