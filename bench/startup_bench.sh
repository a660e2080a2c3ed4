#!/usr/bin/env bash
# Start-up and search of the main window with 50,000 stations in the local
# MariaDB, on a real X server (Xvfb 1920x1080, no window manager).
#
#   bench/startup_bench.sh [BUILD-DIR] [RUNS]      (defaults: build, 10)
#
# Figures, each the median of RUNS runs (max in brackets); 20 favourites,
# and start-up once more with 500:
#   - process start to the main window mapped, for the program and for an
#     empty Qt window of the same size (the floor), side by side;
#   - peak resident memory of the program's whole run;
#   - one key press in the search box, filter pass and repaint included,
#     for our list, for a QTreeWidget doing the same (3 keys each run) and
#     for a filtering proxy over one model of every station (every key);
#     wall time and the program's CPU time (the latter unaffected by other
#     processes on a busy machine).
# Uses the running services when VAVUR_DB_SERVER is set, else starts its own
# database in a state folder of its own and stops it at the end.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-10}
stations=50000

cmake --build "$build" --target Vavur startup_probe floor_window search_bench -j2 >/dev/null
bin=$build/bin

work=$(mktemp -d)
xvfb_pid=
own_services=0
cleanup() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  ((own_services)) && VAVUR_STATE=$work/services "$root/scripts/services.sh" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

if [[ -z ${VAVUR_DB_SERVER:-} ]]; then
  own_services=1
  VAVUR_STATE=$work/services "$root/scripts/services.sh" start db >/dev/null
  source "$work/services/services.env"
fi

Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
unset QT_QPA_PLATFORM

sql() {
  mariadb --no-defaults -N -h "${VAVUR_DB_SERVER%:*}" -P "${VAVUR_DB_SERVER##*:}" \
    -u "$VAVUR_TEST_DB_ADMIN_USER" -p"$VAVUR_TEST_DB_ADMIN_PASSWORD" "$VAVUR_DB_NAME" -e "$1"
}

# The catalogue: 50,000 names of a few words with Turkish letters, ids in order.
sql "DELETE FROM radiolist; DELETE FROM radiouser; DELETE FROM app_licenses; DELETE FROM apps;
     ALTER TABLE radiolist AUTO_INCREMENT = 1;
     INSERT INTO radiolist (Kanal, url, aktif)
       SELECT CONCAT(ELT(1 + seq % 10, 'Radyo', 'Türkü', 'Pop', 'Rock', 'Jazz', 'Klasik', 'Haber',
                                       'Spor', 'Arabesk', 'Şarkı'), ' ',
                     ELT(1 + (seq DIV 10) % 7, 'FM', 'Mavi', 'İstanbul', 'Ankara', 'Ege', 'Karadeniz',
                                               'Çağ'), ' ', seq),
              CONCAT('http://127.0.0.1:9/stream/', seq), seq % 2
       FROM seq_1_to_$stations;"

# The program's folder; 20 favourites spread over the catalogue, one it lacks.
app=$work/app
mkdir -p "$app"
cp "$bin/Vavur" "$app/"
[[ -f $bin/libbass.so ]] && cp "$bin/libbass.so" "$app/"
{
  echo "dinleyici@example.com"
  sql "SELECT Kanal FROM radiolist WHERE Id % 2500 = 7 ORDER BY Id DESC"
  echo "Yok FM"
} | sed 's/$/\r/' | iconv -f UTF-8 -t CP1254 >"$app/Favlist.lst"

# A listener who keeps 500 favourites: start-up looks every station up among them.
app500=$work/app500
mkdir -p "$app500"
{
  echo "dinleyici@example.com"
  sql "SELECT Kanal FROM radiolist WHERE Id % 100 = 7 ORDER BY Id DESC"
} | sed 's/$/\r/' | iconv -f UTF-8 -t CP1254 >"$app500/Favlist.lst"

echo "running $runs rounds on $stations stations..." >&2
: >"$work/start.txt"
: >"$work/search.txt"
: >"$work/search500.txt"
for ((i = 1; i <= runs; i++)); do
  "$bin/startup_probe" "floor window" 30 "$bin/floor_window" | sed 's/^/floor /' >>"$work/start.txt"
  "$bin/startup_probe" "Korvel - Vavur v2" 30 "$app/Vavur" | sed 's/^/vavur /' >>"$work/start.txt"
  "$bin/search_bench" "$app" >>"$work/search.txt"
  "$bin/search_bench" "$app500" >>"$work/search500.txt"
done

python3 - "$work/start.txt" "$work/search.txt" "$runs" "$stations" "$work/search500.txt" <<'PY'
import statistics, sys
start, search, runs, stations, search500 = sys.argv[1:6]
def kv(line):
    return dict(p.split('=') for p in line.split() if '=' in p)
rows = {'floor': [], 'vavur': []}
for line in open(start):
    who, rest = line.split(' ', 1)
    d = kv(rest)
    if d['exit'] != '0' or float(d['map_ms']) < 0:
        sys.exit(f"a {who} run failed: {line.strip()}")
    rows[who].append(d)
srch = [kv(l) for l in open(search) if l.strip()]
def med(xs): return statistics.median(xs)
def fig(xs): return f"{med(xs):.1f} (max {max(xs):.1f})"
vm = [float(d['map_ms']) for d in rows['vavur']]
fm = [float(d['map_ms']) for d in rows['floor']]
vp = [int(d['peak_kib']) / 1024 for d in rows['vavur']]
fp = [int(d['peak_kib']) / 1024 for d in rows['floor']]
km = [float(d['key_median_ms']) for d in srch]
kx = [float(d['key_max_ms']) for d in srch]
tm = [float(d['treewidget_key_median_ms']) for d in srch]
tx = [float(d['treewidget_key_max_ms']) for d in srch]
pm = [float(d['proxy_key_median_ms']) for d in srch]
px = [float(d['proxy_key_max_ms']) for d in srch]
fc = [float(d['startup_ms']) for d in srch]
kcm = [float(d['key_cpu_median_ms']) for d in srch]
kcx = [float(d['key_cpu_max_ms']) for d in srch]
sp = [int(d['peak_kib']) / 1024 for d in srch]
fc500 = [float(kv(l)['startup_ms']) for l in open(search500) if l.strip()]
print(f"{stations} stations, {runs} runs, medians (max)\n")
print("| figure | ours | comparison | ours / comparison | limit | ours / limit |")
print("|---|---|---|---|---|---|")
print(f"| process start to main window mapped, ms | {fig(vm)} | empty Qt window {fig(fm)} | {med(vm)/med(fm):.2f} | 1500 | {max(vm)/1500:.2f} (max) |")
print(f"| peak memory of the run, MiB | {fig(vp)} | empty Qt window {fig(fp)} | {med(vp)/med(fp):.2f} | 200 | {max(vp)/200:.2f} (max) |")
print(f"| one search key: filter pass + repaint, ms (median key of a run) | {fig(km)} | QTreeWidget {fig(tm)} | {med(km)/med(tm):.3f} | 16 | {max(km)/16:.2f} (max) |")
print(f"| one search key, slowest key of a run, ms | {fig(kx)} | QTreeWidget {fig(tx)} | {med(kx)/med(tx):.3f} | 16 | {max(kx)/16:.2f} (max) |")
print(f"| one search key as a proxy over one model of every station, ms (median key / slowest key of a run) | {fig(pm)} / {fig(px)} | ours {fig(km)} / {fig(kx)} | {med(px)/med(kx):.1f} (slowest) | 16 | {max(px)/16:.2f} (max) |")
print(f"| one search key, CPU time of the program, ms (median key / slowest key of a run) | {fig(kcm)} / {fig(kcx)} | | | 16 | {max(kcx)/16:.2f} (max) |")
print(f"| MainWindow::startUp alone (in-process), ms | {fig(fc)} | | | | |")
print(f"| MainWindow::startUp with 500 favourites (in-process), ms | {fig(fc500)} | 20 favourites {fig(fc)} | {med(fc500)/med(fc):.2f} | | |")
print(f"| peak memory with both lists, MiB | {fig(sp)} | | | | |")
PY
