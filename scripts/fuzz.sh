#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (configure preset "fuzz"): the
# engine's parsers and decoders, and the program's readers of what a station,
# a release server or a file gives it (radio texts, signatures, the
# favourites file, code pages). Runs each for a bounded time against its seed
# corpus (engine/fuzz/corpus/<target>/); the targets run at the same time.
#
#   scripts/fuzz.sh [seconds-per-target]      default 60
#
# Build folder: $VAVUR_FUZZ_BUILD (default build-fuzz). New inputs the fuzzer
# finds go to <build>/fuzz-corpus/<target>/ (the seeds in the repo stay as
# they are); a crash leaves its input in <build>/fuzz-artifacts/ and makes this
# script fail. Re-run one input: <build>/bin/fuzz_<target> <file>.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
secs=${1:-60}
[[ $secs =~ ^[0-9]+$ && $secs -gt 0 ]] || { echo "usage: $0 [seconds-per-target]" >&2; exit 2; }
build=${VAVUR_FUZZ_BUILD:-$root/build-fuzz}
jobs=${VAVUR_JOBS:-2}
# The targets engine/fuzz/CMakeLists.txt builds (`fuzzers`).
targets=(icy_head icy_meta playlist adts sniff ogg hls wav ogg_links radio_text minisign textlist codepage)

# The options are the preset's; -B keeps $VAVUR_FUZZ_BUILD working.
cmake -S "$root" --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j"$jobs" --target fuzzers

# Thirteen targets at once: a small quarantine of freed memory keeps each
# near 150 MB instead of 500 in a minute (options given in the environment
# win).
export ASAN_OPTIONS="quarantine_size_mb=32${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

# The targets run side by side, each for the whole time given: a step of
# about `secs`, not thirteen times it. Each keeps its own corpus, log and
# artifacts; the logs are read once all have ended.
pids=()
for t in "${targets[@]}"; do
  work=$build/fuzz-corpus/$t
  mkdir -p "$work" "$build/fuzz-artifacts"
  "$build/bin/fuzz_$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -max_len=16384 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t-" \
    "$work" "$root/engine/fuzz/corpus/$t" 2>"$build/fuzz-$t.log" &
  pids+=($!)
done
echo "== ${#targets[@]} targets side by side for ${secs}s each: ${targets[*]}"
failed=()
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  echo "== fuzz_$t"
  if ! wait "${pids[$i]}"; then
    failed+=("$t")
    tail -40 "$build/fuzz-$t.log" >&2
  else
    grep -E '^(#[0-9]+ *DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/fuzz-$t.log" || true
  fi
done
if ((${#failed[@]})); then
  echo "fuzz.sh: failures in: ${failed[*]} (inputs in $build/fuzz-artifacts/)" >&2
  exit 1
fi
echo "fuzz.sh: all targets ran ${secs}s without a finding"
