#!/usr/bin/env bash
# Runs the player on a bundled local demo: its own MariaDB with a handful of
# stations, a local Icecast that plays generated music for them, and the
# program copied into a demo folder (so the favourites file of the demo lives
# there). A demo listener with one favourite is already signed up; with
# --signup the program starts as on a new machine and asks for a name and an
# e-mail address first. Without a display the window opens on a virtual one (Xvfb) and a
# screenshot is saved. Ctrl+C or closing the window ends the demo and stops
# the services.
set -euo pipefail
signup=0
[[ ${1:-} == --signup ]] && signup=1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
if [[ $(id -u) == 0 ]]; then bash scripts/deps.sh; else sudo bash scripts/deps.sh; fi

cmake --preset default >/dev/null
cmake --build --preset default -j"${VAVUR_JOBS:-2}" --target Vavur bass

# Keep the listener's own sound server, if there is one, for the program.
user_pulse=${PULSE_SERVER:-}
if [[ -z $user_pulse && -S ${XDG_RUNTIME_DIR:-/nonexistent}/pulse/native ]]; then
  user_pulse=unix:$XDG_RUNTIME_DIR/pulse/native
fi

export VAVUR_STATE=${VAVUR_DEMO_STATE:-/tmp/vavur-demo}
bash scripts/services.sh stop >/dev/null 2>&1 || true
rm -rf "$VAVUR_STATE"
xvfb_pid=
cleanup() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  bash "$root/scripts/services.sh" stop >/dev/null 2>&1 || true
}
trap cleanup EXIT
bash scripts/services.sh start db stream
set -a; . "$(bash scripts/services.sh env)"; set +a

# The demo catalogue: Turkish names, one local station each (the last one
# points nowhere, to show how a dead station is reported).
read -r -a streams <<<"${VAVUR_DEMO_STREAMS:-$VAVUR_STREAM_MP3}"
names=("Anadolu Ezgileri" "İstanbul Gece Caddesi" "Çukurova Türküleri" "Ege'nin Sesi FM" "Karadeniz Şarkıları" "Güneydoğu Rüzgârı")
{
  echo "SET NAMES utf8mb4;"
  for i in "${!names[@]}"; do
    url=${streams[$((i % ${#streams[@]}))]}
    n=${names[$i]//\'/\'\'}
    echo "INSERT INTO radiolist (Kanal, url, aktif) VALUES ('$n', '$url', 1);"
  done
  echo "INSERT INTO radiolist (Kanal, url, aktif) VALUES ('Sessiz Radyo (kapalı)', 'http://127.0.0.1:9/yok', 0);"
  echo "INSERT INTO apps (APPNAME) VALUES ('Korvel_Darev');"
  echo "INSERT INTO app_licenses (appid, FirmaUnvan, AppVersion, appurl) SELECT id, 'Genel', 2.0, '' FROM apps WHERE APPNAME='Korvel_Darev';"
} | mariadb --no-defaults --socket="$VAVUR_DB_SOCKET" -uroot vavur

app=$VAVUR_STATE/app
mkdir -p "$app"
cp build/bin/Vavur build/bin/libbass.so "$app/"

if ((!signup)); then
  demo_mail=dinleyici@ornek.com.tr
  # The favourites file: one line per entry, CR LF, Windows-1254.
  printf '%s\r\n' "$demo_mail" "${names[0]}" | iconv -f UTF-8 -t CP1254 >"$app/Favlist.lst"
  mariadb --no-defaults --socket="$VAVUR_DB_SOCKET" -uroot vavur -e \
    "SET NAMES utf8mb4; INSERT INTO radiouser (AdSoyad, MailAdres, FavList) VALUES ('Demo Dinleyici', '$demo_mail', CONCAT('$demo_mail', CHAR(13), CHAR(10), '${names[0]}', CHAR(13), CHAR(10)));"
fi
if [[ -n $user_pulse ]]; then export PULSE_SERVER=$user_pulse; fi
if [[ -z ${DISPLAY:-} ]]; then
  export DISPLAY=:${VAVUR_DEMO_DISPLAY:-77}
  Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 1
  echo "No display: the demo runs on the virtual display $DISPLAY (screenshot: $VAVUR_STATE/demo.png)."
  ( sleep 4; import -window root "$VAVUR_STATE/demo.png" 2>/dev/null || true ) &
fi
unset QT_QPA_PLATFORM
echo "Starting Korvel Vavur from $app"
status=0
"$app/Vavur" || status=$?
echo "Korvel Vavur ended with status $status"
exit $status
