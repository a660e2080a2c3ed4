#!/usr/bin/env bash
# The stream engine's benchmark: time to first audio, CPU, peak memory and
# title delay of bench/engine_play (the engine driven as the player drives it)
# side by side with mpv, `ffplay -f mp3` and cvlc, in one run, on the local
# Icecast MP3 mount, heard at the PulseAudio null sink.
#
#   bench/engine_bench.sh [--reps N] [--cpu-secs S] [--cpu-reps N] [--titles N]
#                         [--players "engine mpv ffplay-f-mp3 cvlc"] [--phases "floor tta cpu title"]
#   bench/engine_bench.sh --summary-only --out DIR
#
# Build folder: $VAVUR_BUILD (default build); engine_play is built there if
# missing. Uses the running stream services, or starts them (and stops them
# again). Installs the peer players (bench/deps.txt) when they are missing.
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
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [[ " $* " != *" --summary-only "* ]]; then
  if [[ ! -x $build/bin/engine_play ]]; then
    cmake --build "$build" --target engine_play -j"${VAVUR_JOBS:-2}"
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
