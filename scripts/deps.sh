#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
PKGS=(
  build-essential cmake pkg-config ninja-build clang libclang-rt-14-dev clang-format
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-l10n-tools
  libgl-dev libxkbcommon-dev
  libmariadb-dev mariadb-server mariadb-client
  libcurl4-openssl-dev libmpg123-dev libfaad-dev libogg-dev libvorbis-dev libopus-dev libflac-dev
  libsdl2-dev libpulse-dev libsodium-dev minisign strace
  libgtest-dev googletest
  icecast2 ffmpeg pulseaudio pulseaudio-utils sox libsox-fmt-all
  xvfb xauth x11-utils x11-xkb-utils xdotool imagemagick python3 curl procps util-linux locales openssl
  dbus at-spi2-core libxcb1-dev playerctl dunst trayer
  fonts-dejavu-core
  twm xfonts-base
  desktop-file-utils appstream lintian dpkg-dev fakeroot file man-db libglib2.0-bin
)
# `deps.sh cluster`: also what the opt-in cluster service needs (Galera's
# provider, HAProxy, rsync for the nodes' state transfer).
if [[ ${1:-} == cluster ]]; then
  PKGS+=(galera-4 haproxy rsync)
fi
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
