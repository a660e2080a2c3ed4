#!/usr/bin/env bash
# Makes the Windows release of one version, signed as docs/RELEASING.md says:
#
#   scripts/windows/release.sh VERSION PUBLIC.pub SECRET.key
#
# into build-windows/release/:
#   Vavur-VERSION.exe, Vavur-VERSION.exe.minisig   the program as the update
#       downloads it (the release record's appurl names the .exe), signed with
#       the comment "Korvel_Darev version VERSION length BYTES";
#   Vavur-VERSION-windows.zip, .zip.minisig        the whole deployed folder
#       for a first installation, signed with a comment of another product
#       token (Korvel_Darev_Zip), so it can never be offered as the program.
# The program is built with PUBLIC.pub fixed into it. minisign asks for the
# secret key's password unless the key has none.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
(($# == 3)) || { echo "usage: $0 VERSION PUBLIC.pub SECRET.key" >&2; exit 2; }
version=$1 pub=$(realpath "$2") key=$(realpath "$3")
# The shortest decimal form, as the release record and the comment need it.
[[ $version =~ ^(0|[1-9][0-9]*)(\.[0-9]*[1-9])?$ ]] || {
  echo "release.sh: write the version in its shortest form (2.1, not 2.10 or 2.1.0)" >&2; exit 2; }
command -v minisign >/dev/null || { echo "release.sh: minisign is missing (scripts/deps.sh)" >&2; exit 1; }

deploy=$(bash "$here/build.sh" --public-key "$pub" | tail -n1)
out=$root/build-windows/release
rm -rf "$out"; mkdir -p "$out"

sign() { # file product-token
  minisign -S -s "$key" -m "$1" -t "$2 version $version length $(stat -c %s "$1")" >/dev/null
  minisign -V -p "$pub" -m "$1" -q
}

exe=$out/Vavur-$version.exe
cp "$deploy/Vavur.exe" "$exe"
sign "$exe" Korvel_Darev

zip=$out/Vavur-$version-windows.zip
# Files in a fixed order with a fixed time, so one build gives one zip.
(cd "$(dirname "$deploy")" && find Vavur -type f | LC_ALL=C sort | python3 -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for name in sys.stdin.read().split("\n"):
        if name:
            info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(name, "rb") as f:
                z.writestr(info, f.read())
' "$zip")
sign "$zip" Korvel_Darev_Zip
ls -l "$out"
