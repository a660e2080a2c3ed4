#!/usr/bin/env bash
# Runs one test with a sound sink and, with --db, a database of its own, so
# that tests run side by side (ctest -j) without hearing each other's sound or
# changing each other's rows. ctest starts every test of the local services
# through this script (tests/CMakeLists.txt).
#
#   with_own_services.sh [--db] COMMAND [ARGS...]
#
# The sink: one of the pool of null sinks that scripts/services.sh starts
# ($VAVUR_PULSE_POOL), held by an flock on its file for as long as the command
# runs (also when this script is killed: the command keeps the lock open), and
# set back to full volume, unmuted, before the test. PULSE_SINK makes it the
# default of every libpulse client started here (the engine through SDL,
# pacat, the built program); VAVUR_PULSE_SINK and VAVUR_PULSE_MONITOR name it
# to the tests' probes. When every sink of the pool is held, this waits.
# The database (--db): made by `scripts/services.sh database create` with the
# shared one's tables and rights, named in VAVUR_DB_NAME, and dropped when the
# command ends. A run that ctest kills at its time-out leaves it behind until
# the services stop; its name carries the process id and a random part, so
# no later run meets it.
# Without the services' environment the command runs as it is and fails on
# its own, naming what is missing. Listing a GoogleTest program's cases
# (--gtest_list_tests, done while building) needs neither.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

db=0
if [[ ${1:-} == --db ]]; then db=1; shift; fi
(($#)) || { echo "usage: $0 [--db] COMMAND [ARGS...]" >&2; exit 2; }
for a in "$@"; do
  [[ $a == --gtest_list_tests ]] && exec "$@"
done

tag=$$_$RANDOM
database= recorder=
cleanup() {
  [[ -n $database ]] && bash "$root/scripts/services.sh" database drop "$database" >/dev/null 2>&1
  [[ -n $recorder ]] && pactl unload-module "$recorder" >/dev/null 2>&1
  return 0
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

if [[ -n ${PULSE_SERVER:-} && -n ${VAVUR_PULSE_POOL:-} ]]; then
  sink=
  while [[ -z $sink ]]; do
    for s in $VAVUR_PULSE_POOL; do
      exec {lock}>"$VAVUR_PULSE_POOL_LOCKS/$s.lock" ||
        { echo "with_own_services.sh: cannot open the lock of $s" >&2; exit 1; }
      if flock -n "$lock"; then sink=$s; break; fi
      exec {lock}>&-
    done
    [[ -n $sink ]] || sleep 0.1
  done
  pactl set-sink-volume "$sink" 100% && pactl set-sink-mute "$sink" 0 ||
    { echo "with_own_services.sh: could not reset $sink on $PULSE_SERVER" >&2; exit 1; }
  export PULSE_SINK=$sink VAVUR_PULSE_SINK=$sink VAVUR_PULSE_MONITOR=$sink.monitor
  if [[ ${VAVUR_PULSE_MONITOR_OVER_TCP:-} == 1 ]]; then
    # A free port may be taken between the look and the load: try a few.
    for _ in 1 2 3 4 5; do
      port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
      if recorder=$(pactl load-module module-simple-protocol-tcp listen=127.0.0.1 port="$port" \
        source="$sink.monitor" record=true playback=false format=s16le rate=44100 channels=1 2>/dev/null); then
        export VAVUR_PULSE_MONITOR_TCP=127.0.0.1:$port
        break
      fi
      recorder=
    done
    [[ -n $recorder ]] || { echo "with_own_services.sh: no recording port for $sink on $PULSE_SERVER" >&2; exit 1; }
  fi
fi
if ((db)) && [[ -n ${VAVUR_STATE:-} && -n ${VAVUR_DB_SOCKET:-} ]]; then
  database=vavur_test_$tag
  bash "$root/scripts/services.sh" database create "$database" >/dev/null ||
    { database=; echo "with_own_services.sh: could not create a test database" >&2; exit 1; }
  export VAVUR_DB_NAME=$database
fi

# Not exec: the database is dropped once the command has ended.
"$@"
