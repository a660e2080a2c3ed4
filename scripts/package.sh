#!/usr/bin/env bash
# Builds the Debian package of the program (CPack's DEB generator, from the
# default preset's build in build/) and checks it with lintian; prints the
# package's path last.
#   scripts/package.sh            build, package, lintian
# Installs the Debian packages it needs first (scripts/deps.sh). Lintian's
# errors fail the script; what it still reports is listed in the README
# ("Install").
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
if [[ $(id -u) == 0 ]]; then bash scripts/deps.sh; else sudo bash scripts/deps.sh; fi

cmake --preset default >/dev/null
cmake --build --preset default -j"${VAVUR_JOBS:-2}"
rm -f build/vavur_*.deb
(cd build && cpack -G DEB >cpack.log) || { cat build/cpack.log >&2; exit 1; }
deb=$(ls "$root"/build/vavur_*.deb)
# --fail-on error: warnings are reported, errors fail.
lintian --fail-on error --tag-display-limit 0 "$deb" >&2
echo "$deb"
