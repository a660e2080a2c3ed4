# shellcheck shell=bash
# Stream and sound services for the tests and the demo (sourced by scripts/services.sh).
#
# stream_start runs, all on 127.0.0.1 and under $VAVUR_STATE/stream:
#   - PulseAudio with one null sink ($VAVUR_PULSE_SINK) on a unix socket with anonymous
#     auth, no X11, no autospawn; tests record $VAVUR_PULSE_MONITOR to hear the players.
#     A pool of further null sinks lets tests run side by side, each on a sink of its own.
#   - Icecast 2 on a free port with passwords made at start (admin user "admin").
#   - ffmpeg sources: a sine tone per format, each at its own frequency, and a few demo
#     stations with generated music. The audio is encoded once into loop files
#     ($VAVUR_STATE/media, kept across restarts) and sent with -c copy, so the sources
#     cost almost no CPU.
#   - tests/servers/faultserver.py: a stream server that misbehaves on purpose.
#   - /chain.ogg: a chained Ogg Vorbis stream whose title changes every few seconds,
#     as an Ogg station's does: pieces of a tone, each a logical stream of its own with
#     its ARTIST and TITLE comments (Turkish letters, a quote and a ';' among them), sent
#     in a loop at real time by tests/servers/ogg_chain_source.py.
#   - live HLS stations: ffmpeg writing sliding-window playlists, served by
#     tests/servers/hlsserver.py.
#
# Variables (in $VAVUR_STATE/env.d/stream.sh):
#   PULSE_SERVER, VAVUR_PULSE_SINK, VAVUR_PULSE_MONITOR
#   VAVUR_PULSE_POOL   more null sinks, one for each test that runs at the same time: a test
#                   holds one by an flock on its file in VAVUR_PULSE_POOL_LOCKS
#   VAVUR_ICECAST (http://127.0.0.1:PORT), VAVUR_ICECAST_ADMIN_PASSWORD (user "admin")
#   VAVUR_STREAM_MP3 _AAC _OGG _OPUS _FLAC   mount URLs; VAVUR_TONE_MP3 ... their tones in Hz
#   VAVUR_STREAM_TITLES_MP3 _AAC   the MP3 and AAC tones again, on mounts whose titles tests
#                   change (the tone mounts' titles stay as set here); tests that change
#                   them hold the ctest lock vavur_icecast_titles
#   VAVUR_DEMO_STREAMS   space-separated demo station URLs
#   VAVUR_FAULT_URL, VAVUR_FAULT_TONE   fault server base URL and the tone (Hz) its audio carries
#   VAVUR_STREAM_OGG_CHAIN, VAVUR_TONE_OGG_CHAIN   the chained Ogg mount and its tone
#   VAVUR_STREAM_OGG_CHAIN_TITLES   its titles in the order sent ("ARTIST - TITLE", separated
#                                   by '|'), each lasting VAVUR_STREAM_OGG_CHAIN_SECONDS
#   VAVUR_HLS_URL   base URL of tests/servers/hlsserver.py (live HLS; /bad/... hostile playlists,
#                   /_log?has=TEXT its request log)
#   VAVUR_HLS_TS_AAC _TS_MP3 _AAC _MP3   live media playlists: AAC and MP3 in MPEG-TS segments,
#                   packed ADTS and packed MP3 segments (one-second segments, a window of six);
#                   VAVUR_HLS_TONE_TS_AAC ... their tones in Hz
#   VAVUR_HLS_MASTER   master playlist whose choice for a listener is the packed AAC station
#   VAVUR_HLS_MASTER_VIDEO   video variants only; its DEFAULT audio rendition is the TS MP3 one
#   VAVUR_HLS_TITLES   the titles ("Artist - Title", |-separated) the packed segments' ID3 tags
#                   carry in turn, five segments each
#
# Changing the title of a mount (what a station does when the song changes):
#   curl -u "admin:$VAVUR_ICECAST_ADMIN_PASSWORD" -G "$VAVUR_ICECAST/admin/metadata" \
#        --data-urlencode mount=/titles.mp3 --data-urlencode mode=updinfo \
#        --data-urlencode charset=UTF-8 --data-urlencode "song=Artist - Title"
# (C++ tests: vavurtest::setIcecastTitle in tests/support/HttpGet.h; on the /titles.* mounts
# only.) Icecast sends ICY titles on the MP3 and AAC mounts; the Ogg tone mounts carry none,
# /chain.ogg carries its own in the comments of each logical stream.
#
# As root: PulseAudio runs in per-user mode (it warns and works), its socket directory is
# world-reachable so unprivileged players can use it; Icecast drops to user icecast2.

_stream_dir() { echo "$VAVUR_STATE/stream"; }
_stream_src() { cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd; }

# tone mounts: mount frequency encoder-args...
_stream_tones=(
  "/tone.mp3 440 -c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0 -f mp3 -content_type audio/mpeg"
  "/tone.aac 550 -c:a aac -b:a 128k -f adts -content_type audio/aac"
  "/tone.ogg 660 -c:a libvorbis -b:a 128k -f ogg -content_type audio/ogg"
  "/tone.opus 770 -ar 48000 -c:a libopus -b:a 96k -f ogg -content_type audio/ogg"
  "/tone.flac 880 -c:a flac -f ogg -content_type audio/ogg"
)
_stream_fault_tone=1000
# null sinks for tests that run side by side (tests/support/with_own_services.sh)
_stream_pool_size=16
# chained Ogg mount: one piece per "ARTIST|TITLE", each its seconds long
_stream_chain_tone=600
_stream_chain_seconds=4
_stream_chain_titles=("Vavur Test|Birinci Parça" "Işıl Güneş|İstanbul Çağlayan Şarkısı" 'Grup "Yıldız"|Rock;Pop')
# live HLS stations: folder (ts-* in MPEG-TS, else packed audio) and tone in Hz
_stream_hls=("ts-aac 1210" "ts-mp3 1100" "aac 1320" "mp3 1430")

# Demo stations: mount|name|genre|aevalsrc expression (mono; t in seconds).
# Arpeggios and pads over chord progressions, with envelopes that close at every
# note change so there are no clicks.
_stream_demos=(
  "/demo-pop.mp3|Vavur Demo Pop|pop|st(0,floor(mod(t,8)/2));st(1,if(eq(ld(0),0),3,if(eq(ld(0),1),-2,if(eq(ld(0),2),0,-4))));st(2,mod(floor(t*4),4));st(3,if(eq(ld(2),0),0,if(eq(ld(2),1),4-eq(ld(0),2),if(eq(ld(2),2),7,12))));st(4,mod(t*4,1));0.22*pow(1-ld(4),2)*min(1,ld(4)*40)*sin(2*PI*440*pow(2,(ld(1)+ld(3))/12)*t)+0.12*min(1,mod(t,2)*20)*min(1,(2-mod(t,2))*20)*sin(2*PI*110*pow(2,ld(1)/12)*t)"
  "/demo-ambient.mp3|Vavur Demo Ambient|ambient|st(0,floor(mod(t,16)/4));st(1,if(eq(ld(0),0),0,if(eq(ld(0),1),5,if(eq(ld(0),2),-3,7))));st(2,min(1,mod(t,4)*2)*min(1,(4-mod(t,4))*2));ld(2)*(0.1+0.03*sin(2*PI*0.5*t))*(sin(2*PI*220*pow(2,ld(1)/12)*t)+sin(2*PI*220*pow(2,(ld(1)+4)/12)*t)+sin(2*PI*220*pow(2,(ld(1)+7)/12)*t))"
  "/demo-bells.mp3|Vavur Demo Çanlar|bells|st(0,floor(t*3));st(1,mod(ld(0)*7+floor(ld(0)/5)*3,5));st(2,if(eq(ld(1),0),0,if(eq(ld(1),1),2,if(eq(ld(1),2),4,if(eq(ld(1),3),7,9)))));st(3,mod(t*3,1));st(4,523.25*pow(2,ld(2)/12));min(1,ld(3)*60)*min(1,(1-ld(3))*30)*exp(-3*ld(3))*(0.25*sin(2*PI*ld(4)*t)+0.08*sin(2*PI*2.76*ld(4)*t))"
  "/demo-lounge.ogg|Vavur Demo Lounge|lounge|st(0,floor(mod(t,8)/2));st(1,if(eq(ld(0),0),-5,if(eq(ld(0),1),0,if(eq(ld(0),2),-3,2))));st(2,mod(t*2,1));0.18*pow(1-ld(2),3)*min(1,ld(2)*50)*sin(2*PI*110*pow(2,ld(1)/12)*t)+0.08*min(1,mod(t,2)*10)*min(1,(2-mod(t,2))*10)*(sin(2*PI*440*pow(2,(ld(1)+3)/12)*t)+sin(2*PI*440*pow(2,(ld(1)+7)/12)*t))"
)

_stream_encode() { # out seconds lavfi-input encoder-args...
  local out=$1 secs=$2 input=$3; shift 3
  [[ -s $out ]] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "$input" -t "$secs" -ac 2 -ar 44100 \
    "$@" -y "$out.part" && mv "$out.part" "$out"
}

_stream_ext() { # encoder args -> file extension of the loop file
  case " $* " in
    *" -f mp3 "*) echo mp3 ;; *" -f adts "*) echo aac ;; *) echo ogg ;;
  esac
}

stream_start() {
  local dir media
  dir=$(_stream_dir); media=$VAVUR_STATE/media
  if [[ -f $VAVUR_STATE/stream.pids ]]; then
    local pid name
    while read -r pid name; do
      [[ -r /proc/$pid/comm && "$(cat /proc/$pid/comm)" == "$name"* ]] &&
        die "stream services already run (pid $pid $name); run scripts/services.sh stop first"
    done <"$VAVUR_STATE/stream.pids"
    rm -f "$VAVUR_STATE/stream.pids"
  fi
  for tool in pulseaudio pactl parec icecast2 ffmpeg curl python3; do
    command -v "$tool" >/dev/null || die "missing $tool: run scripts/deps.sh"
  done
  rm -rf "${dir:?}"
  mkdir -p "$dir"/{pulse-rt,sock,home,icecast/log} "$media"
  chmod 755 "$dir" "$dir/sock" "$media"
  chmod 700 "$dir/pulse-rt"

  # ---- PulseAudio with a null sink, and a pool of them for tests that run
  # side by side. The pool is made here, with the server: a sink loaded while
  # tests play would be announced to every player's device watcher.
  local sink=vavursink pool=() n
  for n in $(seq "$_stream_pool_size"); do pool+=("vavursink_$n"); done
  mkdir -p "$dir/pool"
  {
    echo "load-module module-native-protocol-unix socket=$dir/sock/native auth-anonymous=1"
    for n in "$sink" "${pool[@]}"; do
      echo "load-module module-null-sink sink_name=$n rate=44100 channels=2 sink_properties=device.description=$n"
    done
    echo "set-default-sink $sink"
    echo "set-default-source $sink.monitor"
  } >"$dir/pulse.pa"
  # No real-time scheduling: run as root the daemon gives its I/O thread
  # SCHED_RR with a 200 ms RLIMIT_RTTIME, and on a busy two-core machine the
  # daemon was found dead in the middle of a test run, nothing in its log
  # (the kernel kills a real-time thread that overruns it without a word).
  HOME=$dir/home XDG_RUNTIME_DIR=$dir/pulse-rt PULSE_RUNTIME_PATH=$dir/pulse-rt \
    PULSE_STATE_PATH=$dir/home/state DISPLAY= \
    setsid pulseaudio --daemonize=no -n -F "$dir/pulse.pa" --exit-idle-time=-1 \
      --realtime=no --high-priority=no --no-cpu-limit=yes \
      --use-pid-file=no --disallow-module-loading=no --log-target=stderr --log-level=notice \
      >"$dir/pulse.log" 2>&1 </dev/null &
  record_pid stream $! pulseaudio
  export PULSE_SERVER=unix:$dir/sock/native
  wait_for 15 pactl info || die "pulseaudio did not come up, see $dir/pulse.log"

  # ---- loop files (made once)
  local entry mount freq rest
  for entry in "${_stream_tones[@]}"; do
    read -r mount freq rest <<<"$entry"
    # shellcheck disable=SC2086
    _stream_encode "$media/tone$freq.$(_stream_ext $rest)" 30 "sine=frequency=$freq:sample_rate=44100" \
      ${rest% -content_type *} || die "could not encode the $freq Hz tone"
  done
  _stream_encode "$media/fault-tone$_stream_fault_tone.mp3" 30 \
    "sine=frequency=$_stream_fault_tone:sample_rate=44100" \
    -c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0 -f mp3 || die "could not encode the fault tone"
  local d m n g expr ext
  for d in "${_stream_demos[@]}"; do
    IFS='|' read -r m n g expr <<<"$d"
    if [[ $m == *.ogg ]]; then ext=(-c:a libvorbis -b:a 128k -f ogg); else
      ext=(-c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0 -f mp3); fi
    _stream_encode "$media/${m#/}" 64 "aevalsrc=exprs='$expr':sample_rate=44100" "${ext[@]}" ||
      die "could not make the demo $m"
  done

  local i=0 a t chain_files=()
  for d in "${_stream_chain_titles[@]}"; do
    IFS='|' read -r a t <<<"$d"
    i=$((i + 1))
    # distinct serial numbers: each piece is a logical stream of the chain
    _stream_encode "$media/chain$i.ogg" "$_stream_chain_seconds" \
      "sine=frequency=$_stream_chain_tone:sample_rate=44100" -c:a libvorbis -b:a 96k \
      -metadata "ARTIST=$a" -metadata "TITLE=$t" -serial_offset $((i * 1000)) -f ogg ||
      die "could not make the chained Ogg piece $i"
    chain_files+=("$media/chain$i.ogg")
  done

  # ---- Icecast
  local port src_pass adm_pass relay_pass owner_xml=""
  port=$(free_port); src_pass=$(gen_pass); adm_pass=$(gen_pass); relay_pass=$(gen_pass)
  if [[ $(id -u) == 0 ]]; then
    owner_xml="<changeowner><user>icecast2</user><group>icecast</group></changeowner>"
    chown -R icecast2:icecast "$dir/icecast"
  fi
  (umask 077; cat >"$dir/icecast/icecast.xml" <<XML
<icecast>
  <location>loopback</location><admin>vavur@localhost</admin>
  <limits>
    <clients>100</clients><sources>20</sources>
    <queue-size>524288</queue-size><client-timeout>30</client-timeout>
    <header-timeout>15</header-timeout><source-timeout>10</source-timeout>
    <burst-on-connect>1</burst-on-connect><burst-size>65535</burst-size>
  </limits>
  <authentication>
    <source-password>$src_pass</source-password>
    <relay-password>$relay_pass</relay-password>
    <admin-user>admin</admin-user><admin-password>$adm_pass</admin-password>
  </authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>$port</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <fileserve>1</fileserve>
  <paths>
    <basedir>/usr/share/icecast2</basedir>
    <logdir>$dir/icecast/log</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>
  <security><chroot>0</chroot>$owner_xml</security>
  <!-- titles set through the admin interface go out as UTF-8, not Latin-1 -->
  <mount type="default"><charset>UTF-8</charset></mount>
</icecast>
XML
  )
  # the config holds the passwords: readable by the icecast user only
  [[ $(id -u) == 0 ]] && chown icecast2:icecast "$dir/icecast/icecast.xml"
  setsid icecast2 -c "$dir/icecast/icecast.xml" >"$dir/icecast/stdout.log" 2>&1 </dev/null &
  record_pid stream $! icecast2
  local ice=http://127.0.0.1:$port
  wait_for 15 curl -sf "$ice/status-json.xsl" || die "icecast did not come up, see $dir/icecast/"

  # ---- sources
  local base="icecast://source:$src_pass@127.0.0.1:$port" nmounts=0
  _stream_send() { # file mount name description genre content-type
    setsid ffmpeg -nostdin -hide_banner -loglevel error -re -stream_loop -1 -i "$1" -c copy \
      -map 0:a -f "$7" -content_type "$6" -ice_name "$3" -ice_description "$4" -ice_genre "$5" \
      -ice_public 0 "$base$2" >"$dir/src${2//\//_}.log" 2>&1 </dev/null &
    record_pid stream $! ffmpeg
    nmounts=$((nmounts + 1))
  }
  local vars=() up fmt file
  for entry in "${_stream_tones[@]}"; do
    read -r mount freq rest <<<"$entry"
    # shellcheck disable=SC2086
    fmt=$(sed -E 's/.* -f ([a-z0-9]+) .*/\1/' <<<"$rest ")
    # shellcheck disable=SC2086
    file=$media/tone$freq.$(_stream_ext $rest)
    _stream_send "$file" "$mount" "Vavur Test ${mount#/tone.} $freq Hz" \
      "$freq Hz test tone" test "${rest##* -content_type }" "$fmt"
    up=${mount#/tone.}; up=${up^^}
    vars+=("VAVUR_STREAM_$up=$ice$mount" "VAVUR_TONE_$up=$freq")
    # The MP3 and AAC tones again on mounts whose titles tests change: the
    # tone mounts keep theirs, so tests that run side by side may all listen
    # to them.
    [[ $up == MP3 || $up == AAC ]] || continue
    _stream_send "$file" "/titles.${mount#/tone.}" "Vavur Test titles ${mount#/tone.} $freq Hz" \
      "$freq Hz test tone, titles changed by tests" test "${rest##* -content_type }" "$fmt"
    vars+=("VAVUR_STREAM_TITLES_$up=$ice/titles.${mount#/tone.}")
  done
  local demos=()
  for d in "${_stream_demos[@]}"; do
    IFS='|' read -r m n g expr <<<"$d"
    if [[ $m == *.ogg ]]; then
      _stream_send "$media/${m#/}" "$m" "$n" "generated demo music" "$g" audio/ogg ogg
    else
      _stream_send "$media/${m#/}" "$m" "$n" "generated demo music" "$g" audio/mpeg mp3
    fi
    demos+=("$ice$m")
  done
  setsid python3 "$(_stream_src)/tests/servers/ogg_chain_source.py" --url "$ice/chain.ogg" \
    --password "$src_pass" --name "Vavur Test chained Ogg" "${chain_files[@]}" \
    >"$dir/src_chain.ogg.log" 2>&1 </dev/null &
  record_pid stream $! python3
  nmounts=$((nmounts + 1))
  local chain_titles=()
  for d in "${_stream_chain_titles[@]}"; do chain_titles+=("${d/|/ - }"); done
  vars+=("VAVUR_STREAM_OGG_CHAIN=$ice/chain.ogg" "VAVUR_TONE_OGG_CHAIN=$_stream_chain_tone"
    "VAVUR_STREAM_OGG_CHAIN_SECONDS=$_stream_chain_seconds"
    "VAVUR_STREAM_OGG_CHAIN_TITLES=$(IFS='|'; echo "${chain_titles[*]}")")
  _stream_mounts_up() {
    local n
    n=$(curl -sf "$ice/status-json.xsl" | python3 -c 'import json,sys
s=json.load(sys.stdin)["icestats"].get("source",[]); s=s if isinstance(s,list) else [s]; print(len(s))')
    [[ $n == "$nmounts" ]]
  }
  wait_for 20 _stream_mounts_up || die "not every mount came up; see $dir/src_*.log"

  # first titles, so a listener joining gets one at once
  _stream_title() { # mount title
    curl -sf -u "admin:$adm_pass" -G "$ice/admin/metadata" --data-urlencode "mount=$1" \
      --data-urlencode mode=updinfo --data-urlencode charset=UTF-8 --data-urlencode "song=$2" >/dev/null
  }
  _stream_title /tone.mp3 "Vavur Test - 440 Hz" || die "icecast refused a title update"
  _stream_title /tone.aac "Vavur Test - 550 Hz"
  _stream_title /titles.mp3 "Vavur Test - 440 Hz"
  _stream_title /titles.aac "Vavur Test - 550 Hz"
  # the demo stations change their titles like a real station does
  local songs=("Gün Işığı" "Akşam Esintisi" "Kıyıda Yürüyüş" "Çay Saati" "Şehir Işıkları" "Yağmur Sonrası")
  (
    i=0
    while sleep 30; do
      for d in "${_stream_demos[@]}"; do
        IFS='|' read -r m n _ _ <<<"$d"
        [[ $m == *.mp3 ]] && _stream_title "$m" "$n - ${songs[$(((i + ${#m}) % ${#songs[@]}))]}"
      done
      i=$((i + 1))
    done
  ) >/dev/null 2>&1 </dev/null &
  record_pid stream $! bash
  for d in "${_stream_demos[@]}"; do
    IFS='|' read -r m n _ _ <<<"$d"
    [[ $m == *.mp3 ]] && _stream_title "$m" "$n - ${songs[0]}"
  done

  # ---- fault server
  local fport src
  fport=$(free_port); src=$(_stream_src)
  setsid python3 "$src/tests/servers/faultserver.py" --port "$fport" \
    --tone "$media/fault-tone$_stream_fault_tone.mp3" --log "$dir/fault-requests.log" \
    >"$dir/faultserver.log" 2>&1 </dev/null &
  record_pid stream $! python3
  wait_for 15 curl -sf "http://127.0.0.1:$fport/_health" || die "fault server did not start, see $dir/faultserver.log"

  # ---- live HLS stations: ffmpeg cuts a loop into one-second segments with a
  # sliding window of six; tests/servers/hlsserver.py serves them (adding ID3
  # titles to the packed-audio ones), the master playlists and hostile ones.
  local hport hls=$dir/hls station kind hz
  mkdir -p "$hls"
  for station in "${_stream_hls[@]}"; do
    read -r kind hz <<<"$station"
    mkdir -p "$hls/$kind"
    case $kind in
      *aac) _stream_encode "$media/hls-tone$hz.aac" 30 "sine=frequency=$hz:sample_rate=44100" \
              -c:a aac -b:a 96k -f adts || die "could not encode the $hz Hz HLS tone" ;;
      *) _stream_encode "$media/hls-tone$hz.mp3" 30 "sine=frequency=$hz:sample_rate=44100" \
           -c:a libmp3lame -b:a 96k -id3v2_version 0 -write_xing 0 -f mp3 || die "could not encode the $hz Hz HLS tone" ;;
    esac
    local input=$media/hls-tone$hz.${kind#ts-} out
    if [[ $kind == ts-* ]]; then
      out=(-f hls -hls_time 1 -hls_list_size 6 -hls_flags delete_segments
           -hls_segment_filename "$hls/$kind/seg%d.ts" "$hls/$kind/live.m3u8")
    else # packed audio: the segment muxer writes raw ADTS or MP3
      if [[ $kind == aac ]]; then out=(-segment_format adts); else
        out=(-segment_format mp3 -segment_format_options id3v2_version=0:write_xing=0); fi
      out+=(-f segment -segment_time 1
           -segment_list "$hls/$kind/live.m3u8" -segment_list_type m3u8 -segment_list_flags +live
           -segment_list_size 6 -segment_wrap 15 "$hls/$kind/seg%d.$kind")
    fi
    setsid ffmpeg -nostdin -hide_banner -loglevel error -re -stream_loop -1 -i "$input" -c copy -map 0:a \
      "${out[@]}" >"$dir/hls-$kind.log" 2>&1 </dev/null &
    record_pid stream $! ffmpeg
  done
  hport=$(free_port)
  setsid python3 "$src/tests/servers/hlsserver.py" --port "$hport" --root "$hls" \
    >"$dir/hlsserver.log" 2>&1 </dev/null &
  record_pid stream $! python3
  wait_for 15 curl -sf "http://127.0.0.1:$hport/_health" || die "HLS server did not start, see $dir/hlsserver.log"
  _stream_hls_up() {
    local s
    for s in "${_stream_hls[@]}"; do
      [[ $(grep -c '^#EXTINF' "$hls/${s%% *}/live.m3u8" 2>/dev/null) -ge 4 ]] || return 1
    done
  }

  # Icecast's burst buffer needs a few seconds of audio before a listener gets a full burst
  sleep 3
  wait_for 20 _stream_hls_up || die "the HLS playlists did not fill, see $dir/hls-*.log"

  {
    echo "export PULSE_SERVER='unix:$dir/sock/native'"
    echo "export VAVUR_PULSE_SINK=$sink"
    echo "export VAVUR_PULSE_MONITOR=$sink.monitor"
    echo "export VAVUR_PULSE_POOL='${pool[*]}'"
    echo "export VAVUR_PULSE_POOL_LOCKS='$dir/pool'"
    echo "export VAVUR_ICECAST='$ice'"
    echo "export VAVUR_ICECAST_ADMIN_PASSWORD='$adm_pass'"
    local v
    for v in "${vars[@]}"; do echo "export ${v%%=*}='${v#*=}'"; done
    echo "export VAVUR_DEMO_STREAMS='${demos[*]}'"
    echo "export VAVUR_FAULT_URL='http://127.0.0.1:$fport'"
    echo "export VAVUR_FAULT_TONE=$_stream_fault_tone"
    local h="http://127.0.0.1:$hport" up
    echo "export VAVUR_HLS_URL='$h'"
    echo "export VAVUR_HLS_MASTER='$h/hls/master.m3u8'"
    echo "export VAVUR_HLS_MASTER_VIDEO='$h/hls/master-video.m3u8'"
    for station in "${_stream_hls[@]}"; do
      read -r kind hz <<<"$station"
      up=${kind//-/_}; up=${up^^}
      echo "export VAVUR_HLS_$up='$h/hls/$kind/live.m3u8'"
      echo "export VAVUR_HLS_TONE_$up=$hz"
    done
    echo "export VAVUR_HLS_TITLES='Vavur HLS - Birinci Parça|Çağrı Işık - Gökyüzü Şarkısı|Vavur HLS - Üçüncü Parça'"
  } >"$VAVUR_STATE/env.d/stream.sh"
  chmod 600 "$VAVUR_STATE/env.d/stream.sh"
}

stream_stop() {
  stop_pids stream
}
