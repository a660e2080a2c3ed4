#!/usr/bin/env bash
# The stream engine's benchmark: bench/engine_play (the engine driven as the
# player drives it) side by side with mpv and cvlc (ffplay on request), in one
# run, every player heard at the PulseAudio null sink of the stream services:
# Icecast MP3 with its burst, a server without a burst, live HLS, the AAC, Ogg
# Vorbis, Opus and FLAC mounts, and Ogg title changes. See bench/engine_bench.py
# and docs/BENCHMARKS.md ("Stream engine").
#
#   bench/engine_bench.sh [--reps N] [--cpu-secs S] [--drop-secs S] [--drop-reps N] [--fmt-secs S] [--fmt-reps N]
#                         [--titles N] [--players "engine mpv cvlc ffplay"] [--formats "aac ogg opus flac"]
#                         [--phases "floor icecast noburst hls formats oggtitle icytitle icytogether"]
#   bench/engine_bench.sh --summary-only --out DIR
#
# Build folder: $VAVUR_BUILD (default build); engine_play and libbass.so are
# built there if missing. Uses the running stream services (VAVUR_STATE, default
# /tmp/vavur-services), or starts them (and stops them again). Installs the
# peer players and tools (bench/deps.txt) when they are missing.
# Results: bench/results/engine-<time>/runs.jsonl and summary.md.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VAVUR_BUILD:-$root/build}

missing=()
while read -r pkg; do
  [[ -z $pkg || $pkg == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done <"$root/bench/deps.txt"
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
export VAVUR_STATE=${VAVUR_STATE:-/tmp/vavur-services}

if [[ " $* " != *" --summary-only "* ]]; then
  if [[ ! -x $build/bin/engine_play || ! -e $build/bin/libbass.so ]]; then
    cmake --build "$build" --target engine_play bass -j"${VAVUR_JOBS:-2}"
  fi
  if [[ -z ${VAVUR_STREAM_MP3:-} ]]; then
    if ! "$root/scripts/services.sh" env >/dev/null || ! grep -q VAVUR_STREAM_MP3 "$("$root/scripts/services.sh" env)" 2>/dev/null; then
      "$root/scripts/services.sh" start stream
      trap '"$root/scripts/services.sh" stop' EXIT
    fi
    # shellcheck disable=SC1090
    source "$("$root/scripts/services.sh" env)"
  fi
fi
args=("$@")
[[ " $* " == *" --out "* ]] || args+=(--out "$root/bench/results/engine-$(date +%Y%m%d-%H%M%S)")
python3 "$root/bench/engine_bench.py" --engine-play "$build/bin/engine_play" "${args[@]}"
