#!/usr/bin/env bash
# The Windows program's update at start-up under Wine, as on a listener's
# Windows: the release record names a newer version on the local release
# server; a release signed with the publisher's key replaces the program
# (the running one renamed to "eski.dat", the download put in its place and
# started through the shell); a forged one, and one signed for another
# platform (the Linux program's file), change nothing and start-up goes on
# to the main window.
#   program_update_wine_test.sh DEPLOYED-FOLDER UPDATE-MARKER.exe PATH/TO/x11close
set -uo pipefail
deploy=$1 marker_exe=$2 x11close=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/../support/program_env.sh"
require_env VAVUR_DB_SERVER VAVUR_DB_NAME VAVUR_DB_USER VAVUR_DB_PASSWORD VAVUR_TEST_DB_ADMIN_USER \
  VAVUR_TEST_DB_ADMIN_PASSWORD
for f in "$deploy/Vavur.exe" "$marker_exe" "$x11close"; do
  [[ -e $f ]] || { echo "FAIL: $f is missing" >&2; exit 1; }
done
pid= server=
cleanup_extra() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  [[ -n $server ]] && kill "$server" 2>/dev/null
}
start_display

# A publisher's key of the test's own, and the releases signed with it.
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
rel=$work/releases
mkdir -p "$rel"
cp "$marker_exe" "$rel/good.exe"
minisign -S -s "$work/key.sec" -m "$rel/good.exe" \
  -t "Korvel_Darev version 2.01 length $(stat -c %s "$rel/good.exe")" >/dev/null
# The same signature over other bytes: what a forger without the key can offer.
{ cat "$marker_exe"; printf 'forged'; } >"$rel/forged.exe"
cp "$rel/good.exe.minisig" "$rel/forged.exe.minisig"
# Signed with the publisher's key, but for the Linux program.
cp "$marker_exe" "$rel/linux.exe"
minisign -S -s "$work/key.sec" -m "$rel/linux.exe" \
  -t "Korvel_Darev version 2.01 length $(stat -c %s "$rel/linux.exe") platform linux-x86_64" >/dev/null

python3 "$root/tests/servers/release_server.py" "$rel" "$work/requests.log" >"$work/server.out" 2>&1 &
server=$!
for _ in $(seq 100); do [[ -s $work/server.out ]] && break; sleep 0.1; done
port=$(head -n1 "$work/server.out")
[[ $port =~ ^[0-9]+$ ]] || { echo "FAIL: the release server did not start: $(cat "$work/server.out")" >&2; exit 1; }

record() { # file
  sql "DELETE FROM radiolist; DELETE FROM radiouser; DELETE FROM app_licenses; DELETE FROM apps;
       INSERT INTO radiolist (Kanal, url, aktif) VALUES ('Deneme FM', 'http://127.0.0.1:9/deneme', 1);
       INSERT INTO apps (APPNAME) VALUES ('Korvel_Darev');
       INSERT INTO app_licenses (appid, FirmaUnvan, AppVersion, appurl)
         SELECT id, 'Genel', 2.01, 'http://127.0.0.1:$port/plain/$1' FROM apps WHERE APPNAME = 'Korvel_Darev';"
}
install() { # folder
  rm -rf "$1"; cp -r "$deploy" "$1"
  printf 'dinleyici@example.com\r\n' >"$1/Favlist.lst"
}
start() { # folder
  (cd / && VAVUR_UPDATE_PUBLIC_KEY="$(cat "$work/key.pub")" exec bash "$root/scripts/windows/wine-run.sh" "$1/Vavur.exe") \
    >"$work/out.log" 2>&1 &
  pid=$!
}

echo "case: a signed release is installed and started"
app=$work/signed
install "$app"
record good.exe
start "$app"
wait_exit "$pid" 120
[[ $rc == 0 ]] || fail "the old program ended with $rc, want 0: $(cat "$work/out.log")"
for _ in $(seq 300); do [[ -s $app/started.marker ]] && break; sleep 0.1; done
if [[ -s $app/started.marker ]]; then
  want="Z:$(tr / '\\' <<<"$app")\\Vavur.exe"
  got=$(cat "$app/started.marker")
  [[ ${got,,} == "${want,,}" ]] || fail "the new program started as '$got', want '$want'"
else
  fail "the new program did not start"
fi
cmp -s "$app/Vavur.exe" "$rel/good.exe" || fail "Vavur.exe is not the signed release"
cmp -s "$app/eski.dat" "$deploy/Vavur.exe" || fail "eski.dat is not the program that ran"
[[ -e $app/Downloaded.exe ]] && fail "Downloaded.exe was left behind"

refused() { # case folder release
  echo "case: $1 is refused and start-up goes on"
  app=$work/$2
  install "$app"
  record "$3"
  start "$app"
  if win=$(find_window '^Korvel - Vavur v2$' 120); then
    "$x11close" "$win" || fail "$1: could not ask the window to close"
    wait_exit "$pid" 30
    [[ $rc == 0 ]] || fail "$1: exit status after closing: $rc, want 0"
  else
    fail "$1: the main window did not appear: $(cat "$work/out.log")"
  fi
  cmp -s "$app/Vavur.exe" "$deploy/Vavur.exe" || fail "$1: Vavur.exe was changed"
  [[ -e $app/eski.dat ]] && fail "$1: eski.dat was made"
  [[ -e $app/Downloaded.exe ]] && fail "$1: Downloaded.exe was left behind"
  [[ -e $app/started.marker ]] && fail "$1: the release ran"
}
refused "a forged release" forged forged.exe
refused "a release signed for Linux" linux linux.exe

((failures == 0)) && echo "all cases passed"
exit $((failures > 0))
