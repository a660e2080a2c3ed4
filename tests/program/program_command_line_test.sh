#!/usr/bin/env bash
# The built program's command line where there is no display: --help and
# --version answer and end with 0, anything else is refused with 2; each in
# Turkish and, under an English locale, in English. Nothing may reach Qt's
# platform plug-in, which aborts without a display.
#   program_command_line_test.sh PATH/TO/Vavur
set -uo pipefail
vavur=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# locale | arguments | status | stream | text expected in it
cases=(
  "tr_TR.UTF-8|--help|0|out|Kullanım: vavur"
  "tr_TR.UTF-8|-h|0|out|--version  sürümü gösterir"
  "tr_TR.UTF-8|--version|0|out|Korvel Vavur 2.0"
  "tr_TR.UTF-8|--oynat|2|err|bilinmeyen argüman: \"--oynat\""
  "tr_TR.UTF-8|radyo.m3u|2|err|bilinmeyen argüman: \"radyo.m3u\""
  "tr_TR.UTF-8|--help --version|2|err|bilinmeyen argüman: \"--version\""
  "tr_TR.UTF-8|-platform xcb|2|err|bilinmeyen argüman: \"-platform\""
  "en_GB.UTF-8|--help|0|out|Usage: vavur"
  "en_US.UTF-8|--version|0|out|Korvel Vavur 2.0"
  "en_US.UTF-8|--play|2|err|unknown argument: \"--play\""
  "C.UTF-8|--help|0|out|Kullanım: vavur"
)
for row in "${cases[@]}"; do
  IFS='|' read -r locale args want stream text <<<"$row"
  echo "case: LANG=$locale vavur $args"
  # shellcheck disable=SC2086 # the arguments are split as a shell splits them
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LC_ALL -u LC_MESSAGES LANG="$locale" \
    "$vavur" $args >"$work/out" 2>"$work/err"
  rc=$?
  [[ $rc == "$want" ]] || fail "status $rc, want $want; stderr: $(head -c 300 "$work/err")"
  grep -qF -- "$text" "$work/$stream" || fail "'$text' not on std$stream: $(head -c 300 "$work/$stream")"
  other=$([[ $stream == out ]] && echo err || echo out)
  [[ ! -s $work/$other ]] || fail "std$other is not empty: $(head -c 300 "$work/$other")"
done
((failures == 0)) && echo "all cases passed"
((failures == 0))
