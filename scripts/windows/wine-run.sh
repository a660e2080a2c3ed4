#!/usr/bin/env bash
# Runs one Windows program under Wine in the project's own Wine prefix:
#
#   scripts/windows/wine-run.sh PROGRAM.exe [ARGS...]    run it
#   scripts/windows/wine-run.sh --prepare                make the prefix, start
#                                                        its wineserver
#
# ctest starts every Windows test through this (the targets' emulator). The
# prefix is $VAVUR_WINEPREFIX (default ~/.cache/vavur-windows/wine), made on
# first use with the fonts Wine ships copied in (Wine does not read them from
# /usr/share/wine/fonts, and Qt then falls back to a serif face) and without
# the Mono and Gecko installers. The DLLs of the dependencies' prefix
# ($VAVUR_WINDOWS_PREFIX, else deps.sh --prefix) and of the MinGW runtime are
# found through WINEPATH, Qt's plugins through QT_PLUGIN_PATH, so a test
# program runs from its build folder as it is. Sound goes through
# winepulse.drv to $PULSE_SERVER.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
triple=x86_64-w64-mingw32

export WINEPREFIX=${VAVUR_WINEPREFIX:-$HOME/.cache/vavur-windows/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
: "${VAVUR_WINDOWS_PREFIX:=$(bash "$here/deps.sh" --prefix)}"

# Debian's Wine (64-bit) and the fonts it ships; a fresh machine has neither.
install_wine() {
  local missing=() p
  for p in wine wine64 fonts-wine; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  local sudo=; [[ $(id -u) == 0 ]] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

prepare() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  # One maker at a time: ctest starts many tests at once.
  exec {lock}>"$WINEPREFIX.lock"
  flock "$lock"
  install_wine
  if [[ ! -f $WINEPREFIX/.vavur-ready ]]; then
    rm -rf "$WINEPREFIX"
    # The lock's descriptor is closed for Wine: its server lives on and
    # would hold the lock for ever.
    wineboot -i >/dev/null 2>&1 {lock}>&- || true
    wineserver -w {lock}>&-
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    touch "$WINEPREFIX/.vavur-ready"
  fi
  flock -u "$lock"
}

if [[ ${1:-} == --prepare ]]; then
  # The wineserver's desktop takes the display it first meets; one made
  # without any shows no program's window later.
  [[ -n ${DISPLAY:-} ]] || { echo "wine-run.sh --prepare: no DISPLAY (start Xvfb first)" >&2; exit 1; }
  prepare
  # A persistent wineserver and one finished start: the first starts of many
  # programs at once race otherwise.
  # Status 2: a server runs already, which is as good.
  wineserver -p || true
  timeout 120 wine cmd /c exit 0 >/dev/null 2>&1
  exit 0
fi
(($#)) || { echo "usage: $0 PROGRAM [ARGS...] | --prepare" >&2; exit 2; }
[[ -f $WINEPREFIX/.vavur-ready ]] || prepare

win() { echo "Z:${1//\//\\}"; }
gcc_dir=$(dirname "$($triple-g++ -print-libgcc-file-name)")
export WINEPATH="$(win "$VAVUR_WINDOWS_PREFIX/bin");$(win "$VAVUR_WINDOWS_PREFIX/lib/mariadb");$(win "$gcc_dir");$(win "/usr/$triple/lib")"
export QT_PLUGIN_PATH="Z:$VAVUR_WINDOWS_PREFIX/plugins"
exec wine "$@"
