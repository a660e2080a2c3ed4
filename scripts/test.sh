#!/usr/bin/env bash
# Builds the program and runs every test against real local services; each
# step uses the presets of CMakePresets.json named in brackets:
#   1. RelWithDebInfo build in build/, all tests (default);
#   2. the Debian package of that build (scripts/package.sh, lintian), installed
#      on this machine with apt-get, run from /usr/bin and removed again
#      (tests/packaging/deb_test.sh; needs root: sudo otherwise);
#   3. address + undefined sanitizers, all tests (build-asan/; asan);
#   4. thread sanitizer, the engine's tests (build-tsan/, engine only; tsan);
#   5. the fuzz targets for a bounded time (VAVUR_FUZZ_SECONDS each, default 60);
#   6. opt-in, only when named in VAVUR_TEST_STEPS: "cluster", the program
#      against a three-node Galera cluster behind HAProxy (the build's tests
#      of label "cluster", preset cluster; about 40 s after the build step);
#   7. opt-in, only when named: "windows", the Windows program and its
#      tests cross-built (scripts/windows/build.sh, which builds the
#      dependencies' prefix first when its cache is missing) and the tests run
#      under Wine on Xvfb against the same services (build-windows/; windows).
# Installs the Debian packages it needs first. Services (MariaDB, Icecast,
# PulseAudio, the fault server) run in a throw-away state folder and are
# stopped on exit, also when a step fails.
# VAVUR_TEST_STEPS="build package asan tsan fuzz" or the steps as arguments
# select steps (default: build package asan tsan fuzz; package needs build).
# Tests run side by side, as many at a time as the test presets say (8: most
# of them wait for streams and sound, not for a core) or VAVUR_TEST_JOBS;
# each test of the services has a sound sink and a database of its own.
# VAVUR_TEST_JOBS=1 runs them one at a time, for debugging.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
steps=${*:-${VAVUR_TEST_STEPS:-build package asan tsan fuzz}}
jobs=${VAVUR_JOBS:-2}

deps_for=
[[ " $steps " == *" cluster "* ]] && deps_for=cluster
if [[ $(id -u) == 0 ]]; then bash scripts/deps.sh $deps_for; else sudo bash scripts/deps.sh $deps_for; fi

export VAVUR_STATE
VAVUR_STATE=$(mktemp -d /tmp/vavur-test.XXXXXX)
windows_xvfb= windows_ran=
cleanup() {
  [[ -z $windows_xvfb ]] || kill "$windows_xvfb" 2>/dev/null || true
  if [[ -n $windows_ran ]]; then
    WINEPREFIX=${VAVUR_WINEPREFIX:-$HOME/.cache/vavur-windows/wine} wineserver -k 2>/dev/null || true
  fi
  bash "$root/scripts/services.sh" stop >/dev/null 2>&1 || true
  rm -rf "$VAVUR_STATE"
}
trap cleanup EXIT
bash scripts/services.sh start
set -a; . "$(bash scripts/services.sh env)"; set +a

export QT_QPA_PLATFORM=offscreen
# Third-party libraries (fontconfig, D-Bus, PulseAudio client) keep caches
# alive until exit; our own leaks are still reported.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
# The leak check finds dynamic TLS through glibc's own pointers rather than
# the sanitizer's record of __tls_get_addr calls: with libraries loaded and
# unloaded at run time (the engine, the sound server's client) that record
# was found stale, and the check at exit crashed reading it ("Tracer caught
# signal 11") in a program whose tests had passed.
export ASAN_OPTIONS="intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

failed=()  # "step: test" lines for the summary at the end
run_ctest() { # step test-preset build-dir
  local step=$1 preset=$2 dir=$3
  if ctest --preset "$preset" ${VAVUR_TEST_JOBS:+-j"$VAVUR_TEST_JOBS"}; then return 0; fi
  local list=$dir/Testing/Temporary/LastTestsFailed.log line
  if [[ -f $list ]]; then
    while IFS= read -r line; do failed+=("$step: $line"); done <"$list"
  else
    failed+=("$step: ctest failed")
  fi
  return 1
}

# The log's tail is often all that is seen of a run: it names what failed
# and whether the services were still up.
summary() {
  echo "=== summary ==="
  local f
  # CI has a time limit: how long each step took shows where a run's time went.
  for f in "${took[@]}"; do echo "took $f"; done
  for f in "${failed[@]}"; do echo "FAILED $f"; done
  bash "$root/scripts/services.sh" status 2>&1 || true
  echo "result: $([[ $status == 0 ]] && echo passed || echo failed)"
}

status=0
took=()  # "step: seconds" lines for the summary
for step in $steps; do
  echo "=== $step ==="
  step_start=$SECONDS
  case $step in
    build)
      cmake --preset default
      cmake --build --preset default -j"$jobs"
      run_ctest build default build || status=1
      ;;
    package)
      as_root=()
      [[ $(id -u) == 0 ]] || as_root=(sudo -E)
      if deb=$(bash scripts/package.sh | tail -n1); then
        "${as_root[@]}" bash tests/support/with_own_services.sh --db tests/packaging/deb_test.sh \
          "$deb" build/bin/sound_wait build/bin/x11close || { status=1; failed+=("package: tests/packaging/deb_test.sh"); }
      else
        status=1; failed+=("package: scripts/package.sh (build, cpack or lintian)")
      fi
      ;;
    asan)
      cmake --preset asan
      cmake --build --preset asan -j"$jobs"
      run_ctest asan asan build-asan || status=1
      ;;
    tsan)
      # The engine's tests only (the test preset selects the label "engine").
      cmake --preset tsan
      cmake --build --preset tsan -j"$jobs"
      run_ctest tsan tsan build-tsan || status=1
      ;;
    cluster)
      cmake --preset default
      cmake --build --preset default -j"$jobs" --target cluster_test Vavur bass
      if bash scripts/services.sh start cluster; then
        set -a; . "$(bash scripts/services.sh env)"; set +a
        run_ctest cluster cluster build || status=1
      else
        status=1; failed+=("cluster: the cluster did not start")
      fi
      ;;
    windows)
      windows_ran=1
      # The host's helpers of the program test: they hear the sink and close the window.
      cmake --preset default >/dev/null
      cmake --build --preset default -j"$jobs" --target sound_wait x11close
      bash scripts/windows/build.sh --tests
      # Wine wants a display for its windows even when Qt draws offscreen.
      if [[ -z ${DISPLAY:-} ]]; then
        Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$VAVUR_STATE/windows-display" 2>/dev/null &
        windows_xvfb=$!
        for _ in $(seq 100); do [[ -s $VAVUR_STATE/windows-display ]] && break; sleep 0.1; done
        export DISPLAY=:$(head -n1 "$VAVUR_STATE/windows-display")
      fi
      VAVUR_WINDOWS_PREFIX=$(bash scripts/windows/deps.sh --prefix)
      export VAVUR_WINDOWS_PREFIX
      if bash scripts/windows/wine-run.sh --prepare; then
        run_ctest windows windows build-windows || status=1
      else
        status=1; failed+=("windows: the Wine prefix could not be made")
      fi
      ;;
    fuzz)
      if [[ -x scripts/fuzz.sh ]]; then
        bash scripts/fuzz.sh "${VAVUR_FUZZ_SECONDS:-60}" || { status=1; failed+=("fuzz: a target found a fault"); }
      fi
      ;;
    *) echo "unknown step $step" >&2; exit 2 ;;
  esac
  took+=("$step: $((SECONDS - step_start)) s")
done
summary
exit $status
