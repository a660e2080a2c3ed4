#!/usr/bin/env bash
# scripts/migrate-db.sh on a database made as before the listener procedures
# (the tables alone, the program's login with SELECT, INSERT, UPDATE on
# radiouser): after the first step the login calls the procedures and still
# reads the table (earlier releases go on working); after the second it calls
# them and reads no row directly. Needs the test server's local socket, whose
# root login makes the database and the login of this test alone.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
for v in VAVUR_DB_SOCKET VAVUR_DB_SERVER; do
  [[ -n ${!v:-} ]] || { echo "FAIL: $v is not set; start the services: scripts/services.sh start" >&2; exit 1; }
done
tag=$$_$RANDOM
db=vavur_migrate_$tag user=vavur_mig_$tag pw=$(head -c 18 /dev/urandom | base64 | tr -dc A-Za-z0-9)
login="'$user'@'127.0.0.1'"
as_root() { mariadb --no-defaults --socket="$VAVUR_DB_SOCKET" -uroot "$@"; }
as_login() { # statements; prints the result, fails with the client's status
  mariadb --no-defaults -h 127.0.0.1 -P "${VAVUR_DB_SERVER##*:}" -u "$user" -p"$pw" \
    --default-character-set=latin5 -N -B "$db" -e "$1" 2>&1
}
cleanup() { as_root -e "DROP DATABASE IF EXISTS \`$db\`; DROP USER IF EXISTS $login;" >/dev/null 2>&1; }
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

{
  echo "CREATE DATABASE \`$db\` CHARACTER SET latin5 COLLATE latin5_turkish_ci; USE \`$db\`;"
  sed '/^-- The listener procedures\./,$d' "$root/store/schema.sql"
  echo "CREATE USER $login IDENTIFIED BY '$pw';"
  echo "GRANT SELECT ON \`$db\`.radiolist TO $login;"
  echo "GRANT SELECT, INSERT, UPDATE ON \`$db\`.radiouser TO $login;"
  echo "INSERT INTO radiouser (AdSoyad, MailAdres, FavList) VALUES ('Ece', 'ece@posta.com', 'eski'), ('Can', 'can@posta.com', 'can');"
} | as_root || { echo "FAIL: could not make the old database" >&2; exit 1; }

out=$(as_login "CALL radiouser_find('ece@posta.com')") && fail "a procedure ran before the migration: $out"

# Each step as a table row: the step, then statements with what they must
# print (or ERROR for a refusal).
check() { # statement expected
  local got
  got=$(as_login "$1")
  local rc=$?
  if [[ $2 == ERROR ]]; then
    ((rc != 0)) && [[ $got == *1142* ]] || fail "after '$step': '$1' was not refused: $got"
  else
    [[ $rc == 0 && $got == "$2" ]] || fail "after '$step': '$1' printed '$got', expected '$2'"
  fi
}
current=eski
for step in procedures revoke; do
  "$root/scripts/migrate-db.sh" "$step" "$db" "$login" --no-defaults --socket="$VAVUR_DB_SOCKET" -uroot ||
    { fail "migrate-db.sh $step failed"; continue; }
  check "CALL radiouser_find('ECE@posta.com')" $'Ece\tece@posta.com\t'"$current"
  check "CALL radiouser_upload_favourites('yeni-$step', 'ece@posta.com')" ""
  current=yeni-$step
  check "CALL radiouser_find('ece@posta.com')" $'Ece\tece@posta.com\t'"$current"
  if [[ $step == procedures ]]; then
    check "SELECT COUNT(*) FROM radiouser" 2
  else
    check "SELECT * FROM radiouser" ERROR
    check "UPDATE radiouser SET FavList = 'x'" ERROR
  fi
done
rows=$(as_root -N -B "$db" -e "SELECT MailAdres, FavList FROM radiouser ORDER BY Id")
[[ $rows == $'ece@posta.com\tyeni-revoke\ncan@posta.com\tcan' ]] || fail "rows after the migration: $rows"

# A second run of the first step replaces the procedures and grants again.
"$root/scripts/migrate-db.sh" procedures "$db" "$login" --no-defaults --socket="$VAVUR_DB_SOCKET" -uroot ||
  fail "a second run of the first step failed"
step=again check "CALL radiouser_find('can@posta.com')" $'Can\tcan@posta.com\tcan'

echo "$((failures == 0 ? 1 : 0)) passed, $((failures == 0 ? 0 : 1)) failed"
((failures == 0))
