#!/usr/bin/env bash
# The built program's first run without settings and its wait for the
# database, as a listener meets them under Xvfb with real key events: the
# settings window asks for the four settings, tests them and saves a private
# file that the next start uses; a wrong password keeps the window open and
# saves nothing; cancelling ends the program with 1. A server that never
# answers shows the connecting window, whose cancel is the failed start's
# error box and status 1.
#   program_settings_test.sh PATH/TO/Vavur
set -uo pipefail
vavur=$1
. "$(dirname "${BASH_SOURCE[0]}")/../support/program_env.sh"
require_env VAVUR_DB_SERVER VAVUR_DB_NAME VAVUR_DB_USER VAVUR_DB_PASSWORD \
  VAVUR_TEST_DB_ADMIN_USER VAVUR_TEST_DB_ADMIN_PASSWORD
pid= silent_pid=
cleanup_extra() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  [[ -n $silent_pid ]] && kill "$silent_pid" 2>/dev/null
}
start_display
sql "DELETE FROM radiolist; DELETE FROM radiouser; DELETE FROM app_licenses; DELETE FROM apps;
     INSERT INTO radiolist (Kanal, url, aktif) VALUES ('Rock FM', 'http://127.0.0.1:9/rock', 1);"
app=$work/app
mkdir -p "$app"
cp "$vavur" "$app/Vavur"
[[ -f $(dirname "$vavur")/libbass.so ]] && cp "$(dirname "$vavur")/libbass.so" "$app/"
printf 'dinleyici@example.com\r\n' >"$app/Favlist.lst"

start() { # config-folder [env assignments...]
  local config=$1
  shift
  (cd / && exec env -u VAVUR_DB_SERVER -u VAVUR_DB_NAME -u VAVUR_DB_USER -u VAVUR_DB_PASSWORD \
    XDG_CONFIG_HOME="$config" "$@" "$app/Vavur") >"$work/out.log" 2>&1 &
  pid=$!
}
keys() { # window key...
  xdotool windowfocus "$1" 2>/dev/null
  shift
  xdotool key --delay 30 "$@"
}
type_text() { # window text
  xdotool windowfocus "$1" 2>/dev/null
  xdotool type --delay 20 -- "$2"
}
# Fills the four fields in their order, the server's first, as a listener
# types them.
fill() { # window server database user password
  type_text "$1" "$2"; keys "$1" Tab
  type_text "$1" "$3"; keys "$1" Tab
  type_text "$1" "$4"; keys "$1" Tab
  type_text "$1" "$5"
}
stop_program() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  pid=
}

echo "case: a first run asks for the settings, saves them privately, and the next start uses them"
config=$work/config1
start "$config"
if win=$(find_window '^Ayarlar$' 20); then
  fill "$win" "$VAVUR_DB_SERVER" "$VAVUR_DB_NAME" "$VAVUR_DB_USER" "$VAVUR_DB_PASSWORD"
  keys "$win" Return
  if main=$(find_window '^Korvel - Vavur v2$' 30); then
    xdotool windowclose "$main" 2>/dev/null || kill "$pid"
    wait_exit "$pid" 20
  else
    fail "the main window did not follow the settings: $(head -c 1000 "$work/out.log")"; stop_program
  fi
  ini=$config/Korvel/Vavur.ini
  if [[ -f $ini ]]; then
    [[ $(stat -c %a "$ini") == 600 ]] || fail "the settings file has mode $(stat -c %a "$ini"), want 600"
    for row in "DatabaseServer=$VAVUR_DB_SERVER" "DatabaseName=$VAVUR_DB_NAME" "DatabaseUser=$VAVUR_DB_USER" \
      "DatabasePassword=$VAVUR_DB_PASSWORD"; do
      grep -qxF -- "$row" "$ini" || fail "the settings file lacks ${row%%=*}: $(grep -v Password "$ini")"
    done
    grep -qF -- "$VAVUR_DB_PASSWORD" "$work/out.log" && fail "the password was logged"
    start "$config"
    if find_window '^Korvel - Vavur v2$' 30 >/dev/null; then
      xdotool search --onlyvisible --name '^Ayarlar$' >/dev/null 2>&1 && fail "the settings window opened again"
    else
      fail "the next start did not use the saved settings: $(head -c 1000 "$work/out.log")"
    fi
    stop_program
  else
    fail "no settings file was saved"
  fi
else
  fail "no settings window: $(head -c 1000 "$work/out.log")"; stop_program
fi

echo "case: a wrong password keeps the window open and saves nothing"
config=$work/config2
start "$config"
if win=$(find_window '^Ayarlar$' 20); then
  fill "$win" "$VAVUR_DB_SERVER" "$VAVUR_DB_NAME" "$VAVUR_DB_USER" "yanlis-parola"
  keys "$win" Return
  sleep 3
  xdotool search --onlyvisible --name '^Ayarlar$' >/dev/null 2>&1 || fail "the window closed on a refused login"
  xdotool search --onlyvisible --name '^Korvel - Vavur v' >/dev/null 2>&1 && fail "the main window opened"
  [[ -e $config/Korvel/Vavur.ini ]] && fail "refused settings were saved"
  keys "$win" Escape
  wait_exit "$pid" 20
  [[ $rc == 1 ]] || fail "exit status after cancelling: $rc, want 1"
else
  fail "no settings window"; stop_program
fi

echo "case: cancelling the settings ends the program with 1"
config=$work/config3
start "$config"
if win=$(find_window '^Ayarlar$' 20); then
  keys "$win" Escape
  wait_exit "$pid" 20
  [[ $rc == 1 ]] || fail "exit status $rc, want 1"
  [[ -e $config/Korvel/Vavur.ini ]] && fail "a cancelled window saved settings"
else
  fail "no settings window"; stop_program
fi

echo "case: a server that never answers shows the connecting window, whose cancel fails the start"
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
held = [s.accept() for _ in range(8)]
' >"$work/silent.port" &
silent_pid=$!
for _ in $(seq 50); do [[ -s $work/silent.port ]] && break; sleep 0.1; done
port=$(head -n1 "$work/silent.port")
start "$work/config1" VAVUR_DB_SERVER="127.0.0.1:$port"
if win=$(find_window '^Bağlanılıyor$' 30); then
  keys "$win" Return
  if box=$(find_window '^Hata$' 20); then
    keys "$box" Return
    wait_exit "$pid" 20
    [[ $rc == 1 ]] || fail "exit status $rc, want 1"
  else
    fail "no error box after the cancel"; stop_program
  fi
else
  fail "no connecting window: $(head -c 1000 "$work/out.log")"; stop_program
fi

((failures == 0)) && echo "all cases passed"
exit $((failures > 0))
