#!/usr/bin/env bash
# Starts and stops the local services that the tests and the demo use.
# Everything listens on 127.0.0.1 only and lives in a throw-away state folder.
#
#   scripts/services.sh start [db] [stream] ...   start the named services (default: all but the
#                                                 opt-in ones: cluster)
#   scripts/services.sh stop                      stop everything this state folder started
#   scripts/services.sh env                       print the path of the env file to source
#   scripts/services.sh status                    which recorded processes are still alive
#   scripts/services.sh database create|drop NAME a database of one test's own (db.sh)
#   scripts/services.sh cluster kill|start N      crash or restart node N of the opt-in cluster (cluster.sh)
#
# Each service is a file in scripts/services/NAME.sh defining NAME_start and
# NAME_stop; a started service writes its variables to $VAVUR_STATE/env.d/NAME.sh.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export VAVUR_STATE=${VAVUR_STATE:-/tmp/vavur-services}
ENVF=$VAVUR_STATE/services.env
mkdir -p "$VAVUR_STATE/env.d"
chmod 755 "$VAVUR_STATE"

die() { echo "services.sh: $*" >&2; exit 1; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
gen_pass() { head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20; }
wait_for() { # seconds, command...
  local t=$1; shift
  local end=$((SECONDS + t))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}
# "pid name" lines per service; names are checked against /proc/PID/comm before a kill
record_pid() { echo "$2 $3" >>"$VAVUR_STATE/$1.pids"; }
stop_pids() { # service
  local f=$VAVUR_STATE/$1.pids pid name
  [[ -f $f ]] || return 0
  while read -r pid name; do
    [[ -r /proc/$pid/comm && "$(cat /proc/$pid/comm)" == "$name"* ]] && kill -TERM "$pid" 2>/dev/null || true
  done < <(tac "$f")
  for _ in $(seq 50); do
    local left=0
    while read -r pid name; do [[ -d /proc/$pid ]] && left=1; done <"$f"
    ((left)) || break
    sleep 0.1
  done
  while read -r pid name; do
    [[ -r /proc/$pid/comm && "$(cat /proc/$pid/comm)" == "$name"* ]] && kill -KILL "$pid" 2>/dev/null || true
  done <"$f"
  rm -f "$f" "$VAVUR_STATE/env.d/$1.sh"
}
running() { # service: true when every recorded process is alive
  local f=$VAVUR_STATE/$1.pids pid name
  [[ -s $f && -f $VAVUR_STATE/env.d/$1.sh ]] || return 1
  while read -r pid name; do [[ -d /proc/$pid ]] || return 1; done <"$f"
}
write_env() {
  cat "$VAVUR_STATE"/env.d/*.sh >"$ENVF" 2>/dev/null || : >"$ENVF"
  chmod 600 "$ENVF"
}

for f in "$here"/services/*.sh; do . "$f"; done
# Opt-in services start only when named; stop ends them with the rest.
optin=(cluster)
all=() every=()
for f in "$here"/services/*.sh; do
  s=$(basename "$f" .sh)
  every+=("$s")
  [[ " ${optin[*]} " == *" $s "* ]] || all+=("$s")
done

cmd=${1:-}; shift || true
case $cmd in
  start)
    (($#)) || set -- "${all[@]}"
    for s in "$@"; do
      # A service that is already up stays up: several test runs may share it.
      if running "$s"; then echo "$s already running"; continue; fi
      "${s}_start"
    done
    write_env
    echo "services up: $*; env file: $ENVF"
    ;;
  stop)
    for s in "${every[@]}"; do "${s}_stop" || true; done
    write_env
    ;;
  env) echo "$ENVF" ;;
  database)
    running db || die "the database server is not running"
    case ${1:-} in
      create) db_create "${2:?database name}" ;;
      drop) db_drop "${2:?database name}" ;;
      *) die "usage: $0 database create|drop NAME" ;;
    esac
    ;;
  cluster)
    [[ -f $VAVUR_STATE/env.d/cluster.sh ]] || die "the cluster is not running"
    case ${1:-} in
      kill) cluster_node_kill "${2:?node number}" ;;
      start) cluster_node_start "${2:?node number}" ;;
      *) die "usage: $0 cluster kill|start N" ;;
    esac
    ;;
  status)
    for s in "${every[@]}"; do
      [[ -f $VAVUR_STATE/$s.pids ]] || continue
      while read -r pid name; do
        if [[ -d /proc/$pid ]]; then echo "$s: $name ($pid) up"; else echo "$s: $name ($pid) GONE"; fi
      done <"$VAVUR_STATE/$s.pids"
    done
    ;;
  *) echo "usage: $0 start [SERVICE...]|stop|env|status|database create|drop NAME|cluster kill|start N   (services: ${every[*]})" >&2; exit 2 ;;
esac
