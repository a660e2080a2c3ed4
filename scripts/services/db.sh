# Private MariaDB server for the tests and the demo (sourced by services.sh).
#
# A throw-away data folder under $VAVUR_STATE, listening on 127.0.0.1 on a free
# port, with the database "vavur" created from store/schema.sql and two logins
# with generated passwords:
#   vavur_app    the program's least-privilege login (VAVUR_DB_USER): SELECT on
#                the catalogue and release tables, EXECUTE on the listener
#                procedures, no right on radiouser
#   vavur_direct the program's login as on a database without the procedures
#                (VAVUR_TEST_DB_DIRECT_USER): SELECT, INSERT, UPDATE on
#                radiouser instead of EXECUTE
#   vavur_admin  every right on "vavur", for test fixtures and seeding
#                (VAVUR_TEST_DB_ADMIN_USER)
# Tests that change rows each get a database of their own with the same tables
# and rights (db_create / db_drop, through `services.sh database`).
# The server offers TLS with a certificate made here, signed by a throw-away
# authority and issued for 127.0.0.1 only; it also listens on ::1, where the
# same certificate names another host.
# Exports VAVUR_DB_SERVER (host:port), VAVUR_DB_NAME, VAVUR_DB_USER,
# VAVUR_DB_PASSWORD, VAVUR_TEST_DB_ADMIN_USER, VAVUR_TEST_DB_ADMIN_PASSWORD,
# VAVUR_TEST_DB_DIRECT_USER, VAVUR_TEST_DB_DIRECT_PASSWORD,
# VAVUR_DB_SOCKET, VAVUR_TEST_DB_TLS_CA (the authority's certificate) and
# VAVUR_TEST_DB_OTHER_CA (an authority that signed nothing here).

db_make_certs() { # folder
  local d=$1
  mkdir -p "$d"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vavur test CA" \
    -keyout "$d/ca.key" -out "$d/ca.pem" >/dev/null 2>&1
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vavur other CA" \
    -keyout "$d/other-ca.key" -out "$d/other-ca.pem" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$d/server.key" -out "$d/server.csr" >/dev/null 2>&1
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$d/ext.cnf"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
    -days 2 -extfile "$d/ext.cnf" -out "$d/server.pem" >/dev/null 2>&1
  [[ -s $d/server.pem ]] || die "could not make the test certificates"
  rm -f "$d/ca.key" "$d/other-ca.key" "$d/server.csr"
  chmod 644 "$d"/*.pem
}

# The statements that make database $1 from store/schema.sql with the rights
# of both logins on it: the shared one and each test's own (db_create).
_db_database_sql() {
  local db=$1 root=$here/..
  echo "CREATE DATABASE \`$db\` CHARACTER SET latin5 COLLATE latin5_turkish_ci;"
  echo "USE \`$db\`;"
  cat "$root/store/schema.sql"
  local login p
  for login in "'vavur_app'@'127.0.0.1'" "'vavur_direct'@'127.0.0.1'"; do
    echo "GRANT SELECT ON \`$db\`.radiolist TO $login;"
    echo "GRANT SELECT ON \`$db\`.apps TO $login;"
    echo "GRANT SELECT ON \`$db\`.app_licenses TO $login;"
  done
  for p in radiouser_find radiouser_add radiouser_update radiouser_upload_favourites; do
    echo "GRANT EXECUTE ON PROCEDURE \`$db\`.$p TO 'vavur_app'@'127.0.0.1';"
  done
  echo "GRANT SELECT, INSERT, UPDATE ON \`$db\`.radiouser TO 'vavur_direct'@'127.0.0.1';"
  echo "GRANT SELECT ON \`$db\`.radiolist TO 'vavur_app'@'::1';"
  echo "GRANT ALL PRIVILEGES ON \`$db\`.* TO 'vavur_admin'@'127.0.0.1';"
}

_db_root() { mariadb --no-defaults --socket="$VAVUR_STATE/mariadb/mysqld.sock" -uroot "$@"; }

# A database of a test's own, so tests that change rows can run side by side:
# db_create NAME makes it (empty tables, the shared one's rights), db_drop
# NAME removes it. Names are letters, digits and '_' only.
db_create() {
  [[ $1 =~ ^[A-Za-z0-9_]+$ ]] || die "bad database name: $1"
  _db_database_sql "$1" | _db_root || die "could not create database $1"
}
db_drop() {
  [[ $1 =~ ^[A-Za-z0-9_]+$ && $1 != vavur ]] || die "bad database name: $1"
  _db_root -e "DROP DATABASE IF EXISTS \`$1\`" || die "could not drop database $1"
}

db_start() {
  local dir=$VAVUR_STATE/mariadb
  stop_pids db
  # A temporary folder of its own: servers of other state folders started at
  # the same moment name their temporary tables alike in a shared /tmp.
  rm -rf "$dir"; mkdir -p "$dir/data" "$dir/tmp"
  local user=$(id -un)
  [[ $user == root ]] && user=mysql && chown -R mysql:mysql "$dir"
  mariadb-install-db --no-defaults --user="$user" --datadir="$dir/data" --tmpdir="$dir/tmp" \
    --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 \
    || { cat "$dir/install.log" >&2; die "mariadb-install-db failed"; }
  local port; port=$(free_port)
  local sock=$dir/mysqld.sock
  db_make_certs "$dir/tls"
  [[ $user == mysql ]] && chown -R mysql:mysql "$dir/tls"
  mariadbd --no-defaults --user="$user" --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$sock" \
    --port="$port" --bind-address=127.0.0.1,::1 --skip-name-resolve \
    --ssl-ca="$dir/tls/ca.pem" --ssl-cert="$dir/tls/server.pem" --ssl-key="$dir/tls/server.key" \
    --pid-file="$dir/mysqld.pid" --log-error="$dir/error.log" \
    --character-set-server=latin5 --collation-server=latin5_turkish_ci \
    --innodb-buffer-pool-size=64M --innodb-log-file-size=16M \
    --innodb-flush-log-at-trx-commit=2 --local-infile=0 \
    >/dev/null 2>&1 &
  record_pid db $! mariadbd
  wait_for 60 mariadb-admin --no-defaults --socket="$sock" -uroot ping \
    || { cat "$dir/error.log" >&2; die "mariadbd did not start"; }
  local app_pw admin_pw direct_pw
  app_pw=$(gen_pass); admin_pw=$(gen_pass); direct_pw=$(gen_pass)
  {
    echo "CREATE USER 'vavur_app'@'127.0.0.1' IDENTIFIED BY '$app_pw';"
    # The same login over ::1, where the certificate names another host.
    echo "CREATE USER 'vavur_app'@'::1' IDENTIFIED BY '$app_pw';"
    echo "CREATE USER 'vavur_admin'@'127.0.0.1' IDENTIFIED BY '$admin_pw';"
    echo "CREATE USER 'vavur_direct'@'127.0.0.1' IDENTIFIED BY '$direct_pw';"
    _db_database_sql vavur
  } | mariadb --no-defaults --socket="$sock" -uroot \
    || die "could not create the schema"
  cat >"$VAVUR_STATE/env.d/db.sh" <<ENV
export VAVUR_DB_SERVER=127.0.0.1:$port
export VAVUR_DB_NAME=vavur
export VAVUR_DB_USER=vavur_app
export VAVUR_DB_PASSWORD=$app_pw
export VAVUR_TEST_DB_ADMIN_USER=vavur_admin
export VAVUR_TEST_DB_ADMIN_PASSWORD=$admin_pw
export VAVUR_TEST_DB_DIRECT_USER=vavur_direct
export VAVUR_TEST_DB_DIRECT_PASSWORD=$direct_pw
export VAVUR_DB_SOCKET=$sock
export VAVUR_TEST_DB_TLS_CA=$dir/tls/ca.pem
export VAVUR_TEST_DB_OTHER_CA=$dir/tls/other-ca.pem
ENV
  chmod 600 "$VAVUR_STATE/env.d/db.sh"
}

db_stop() {
  stop_pids db
  rm -rf "$VAVUR_STATE/mariadb"
}
