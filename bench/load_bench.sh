#!/usr/bin/env bash
# Many listeners against one catalogue database with MariaDB's default
# settings (max_connections 151 and the rest as shipped: only the folders,
# the port and the loopback address are given), started here in a folder of
# its own and stopped at the end.
#
#   bench/load_bench.sh [BUILD-DIR] [SECONDS] [PHASES]
#       (defaults: build, 150, "1000 10000 programs")
#
# Phases: a number N runs load_bench (the store code, N simulated listeners
# over SECONDS; see load_bench.cpp) and prints its figures with the server's
# CPU time over the run and the most connections it held at once;
# "programs" starts 250 copies of the built program at once on one Xvfb
# (VAVUR_BENCH_PROGRAMS sets another count), waits until every one has
# mapped its window, and counts the connections the server still holds for
# them; VAVUR_BENCH_PROGRAM names another build of the program (with
# libbass.so beside it) to start instead, for a figure before a change.
# The catalogue has 5,000 stations (VAVUR_BENCH_STATIONS).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-150}
phases=${3:-1000 10000 programs}
stations=${VAVUR_BENCH_STATIONS:-5000}
programs=${VAVUR_BENCH_PROGRAMS:-250}

cmake --build "$build" --target load_bench Vavur bass -j4 >/dev/null
bin=$build/bin

work=$(mktemp -d)
chmod 755 "$work"
db_pid= xvfb_pid=
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  [[ -n $db_pid ]] && kill "$db_pid" 2>/dev/null && wait "$db_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server: MariaDB's defaults.
dir=$work/mariadb
mkdir -p "$dir/data" "$dir/tmp"
user=$(id -un)
[[ $user == root ]] && user=mysql && chown -R mysql:mysql "$dir"
mariadb-install-db --no-defaults --user="$user" --datadir="$dir/data" --tmpdir="$dir/tmp" \
  --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
sock=$dir/mysqld.sock
mariadbd --no-defaults --user="$user" --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$sock" \
  --port="$port" --bind-address=127.0.0.1 --pid-file="$dir/mysqld.pid" --log-error="$dir/error.log" &
db_pid=$!
for _ in $(seq 300); do mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1 && break; sleep 0.2; done
root_sql() { mariadb --no-defaults --socket="$sock" -uroot "$@"; }

# The tables, procedures and logins as the test server has them.
here=$root/scripts
die() { echo "load_bench.sh: $*" >&2; exit 1; }
. "$root/scripts/services/db.sh"
pw=$(head -c 18 /dev/urandom | base64 | tr -dc A-Za-z0-9)
{
  for u in "'vavur_app'@'127.0.0.1'" "'vavur_app'@'::1'" "'vavur_direct'@'127.0.0.1'" "'vavur_admin'@'127.0.0.1'"; do
    echo "CREATE USER $u IDENTIFIED BY '$pw';"
  done
  _db_database_sql radyo
  echo "INSERT INTO radiolist (Kanal, url, aktif)
          SELECT CONCAT('Radyo Şölen ', seq), CONCAT('http://127.0.0.1:9/stream/', seq), 1 FROM seq_1_to_$stations;"
  echo "INSERT INTO apps (APPNAME) VALUES ('Korvel_Darev');
        INSERT INTO app_licenses (appid, FirmaUnvan, AppVersion, appurl) VALUES (1, 'Genel', 2.0, 'http://127.0.0.1:9/x');"
  echo "INSERT INTO radiouser (AdSoyad, MailAdres, FavList) VALUES ('Dinleyici', 'dinleyici@example.com', 'dinleyici@example.com\r\n');"
  # Every simulated listener but the new ones (numbers ending in 0) has a row.
  echo "INSERT INTO radiouser (AdSoyad, MailAdres, FavList)
          SELECT 'Dinleyici Şen', CONCAT('dinleyici', seq, '@örnek.com.tr'),
                 CONCAT('dinleyici', seq, '@örnek.com.tr', CHAR(13), CHAR(10)) FROM seq_0_to_99999 WHERE seq % 10 <> 0;"
} | root_sql --default-character-set=utf8mb4 || die "could not make the database"
export VAVUR_DB_SERVER=127.0.0.1:$port VAVUR_DB_NAME=radyo VAVUR_DB_USER=vavur_app VAVUR_DB_PASSWORD=$pw

status() { root_sql -N -B -e "SHOW GLOBAL STATUS LIKE '$1'" | cut -f2; }
cpu_s() { awk '{ printf "%.2f", ($14 + $15) / 100 }' "/proc/$db_pid/stat"; } # clock ticks of 1/100 s

echo "MariaDB $(root_sql -N -B -e 'SELECT VERSION()'), max_connections $(root_sql -N -B -e 'SELECT @@max_connections'),"\
  "$stations stations, $(nproc) cores"
for phase in $phases; do
  root_sql -e "FLUSH STATUS"
  before=$(cpu_s)
  if [[ $phase == programs ]]; then
    echo "== $programs program copies at once =="
    Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
    export DISPLAY=:$(head -n1 "$work/display")
    unset QT_QPA_PLATFORM
    app=$work/app
    mkdir -p "$app"
    program=${VAVUR_BENCH_PROGRAM:-$bin/Vavur}
    cp "$program" "$(dirname "$program")/libbass.so" "$app/"
    printf 'dinleyici@example.com\r\nRadyo \xdey\xf6len 7\r\n' >"$app/Favlist.lst"
    t0=$SECONDS
    for i in $(seq "$programs"); do
      "$app/Vavur" >"$work/program.$i.log" 2>&1 &
      pids+=($!)
    done
    # Until every copy has mapped its window, or the count has stood still
    # for 30 s (copies that failed show an error box instead).
    windows=0 last=-1 still=0
    for _ in $(seq 600); do
      windows=$(xdotool search --onlyvisible --name '^Korvel - Vavur v2$' 2>/dev/null | wc -l)
      ((windows >= programs)) && break
      if ((windows == last)); then still=$((still + 1)); else still=0 last=$windows; fi
      ((still >= 60)) && break
      sleep 0.5
    done
    alive=0
    for p in "${pids[@]}"; do [[ -d /proc/$p ]] && alive=$((alive + 1)); done
    sleep 2
    held=$(root_sql -N -B -e "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'vavur_app'")
    echo "windows mapped: $windows of $programs after $((SECONDS - t0)) s; running: $alive"
    echo "program connections held after start-up: $held; most at once during it: $(status Max_used_connections)"
    echo "refused for too many connections: $(status Connection_errors_max_connections);"\
      "other windows shown (error boxes): $(($(xdotool search --onlyvisible --name . 2>/dev/null | wc -l) - windows))"
    early=0
    for p in "${pids[@]}"; do [[ -d /proc/$p ]] || early=$((early + 1)); done
    echo "exited before being closed: $early"
    echo "server CPU: $(awk -v a="$before" -v b="$(cpu_s)" 'BEGIN { printf "%.1f s", b - a }')"
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    pids=()
  else
    echo "== $phase simulated listeners =="
    rc=0
    "$bin/load_bench" "$phase" "$seconds" || rc=$?
    after=$(cpu_s)
    echo "server CPU: $(awk -v a="$before" -v b="$after" -v s="$seconds" 'BEGIN { printf "%.1f s over the run (%.0f%% of one core)", b - a, 100 * (b - a) / s }')"
    echo "most connections at once: $(status Max_used_connections); refused for too many: $(status Connection_errors_max_connections); load_bench exit $rc"
  fi
done
