#!/usr/bin/env bash
# Publishes one release for both platforms in one step: signs the Windows and
# the Linux executable with the publisher's minisign key, each with the
# trusted comment its platform's program takes (docs/RELEASING.md), checks
# every signature with the public key the way the program will, lays the
# four files out under the names the release address gives them, and prints
# the statement that records the release.
#
#   scripts/release.sh VERSION WINDOWS_EXE LINUX_EXE OUTDIR APPURL SECRET_KEY
#
# VERSION    the release's number in its shortest form (2.1, 3, 2.01)
# APPURL     where the Windows file will be (the record's appurl); the Linux
#            file goes beside it with ".linux-x86_64"
# SECRET_KEY the minisign secret key; its public key is the file beside it
#            ending in ".pub" instead of ".key", or VAVUR_RELEASE_PUBLIC_KEY
#
# Writes OUTDIR/<name>, OUTDIR/<name>.linux-x86_64 and a ".minisig" of each,
# <name> being the last part of APPURL's path; upload the four together,
# then run the printed statement. Nothing is written when a check fails.
set -euo pipefail
die() { echo "release.sh: $*" >&2; exit 1; }
(($# == 6)) || die "usage: $0 VERSION WINDOWS_EXE LINUX_EXE OUTDIR APPURL SECRET_KEY"
version=$1 windows=$2 linux=$3 out=$4 appurl=$5 key=$6
pub=${VAVUR_RELEASE_PUBLIC_KEY:-${key%.key}.pub}

# The program compares the signed version with the record's number printed
# in its shortest form, so only that form can ever be installed.
[[ $version =~ ^(0|[1-9][0-9]*)(\.[0-9]*[1-9])?$ ]] || die "version '$version' is not a number in its shortest form (2.1, not 2.10)"
# The address goes into the statement and the Linux file's address is built
# from it: a plain http(s) address without a query, a fragment, quotes,
# backslashes or blanks.
[[ $appurl =~ ^https?://[A-Za-z0-9.-]+(:[0-9]+)?/[A-Za-z0-9._~%/+-]*[A-Za-z0-9._~%+-]$ ]] ||
  die "address '$appurl' must be a plain http(s) address of a file, without query, fragment or quotes"
name=${appurl##*/}
[[ -f $windows && -f $linux ]] || die "both executables must exist"
[[ -f $key ]] || die "no secret key at $key"
[[ -f $pub ]] || die "no public key at $pub (set VAVUR_RELEASE_PUBLIC_KEY)"
command -v minisign >/dev/null || die "minisign is missing (scripts/deps.sh installs it)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# file, its published name, its trusted comment
publish() {
  local file=$1 published=$2 comment=$3
  cp -- "$file" "$work/$published"
  chmod 0755 "$work/$published"
  minisign -S -s "$key" -m "$work/$published" -x "$work/$published.minisig" -t "$comment" >/dev/null
  local shown
  shown=$(minisign -V -p "$pub" -m "$work/$published" -x "$work/$published.minisig") ||
    die "the signature of $published does not hold with $pub"
  grep -qxF "Trusted comment: $comment" <<<"$shown" || die "the signature of $published carries another comment"
}
wsize=$(stat -c %s -- "$windows")
lsize=$(stat -c %s -- "$linux")
# The Windows file in the first form, the one every Windows copy reads; the
# Linux file names its platform.
publish "$windows" "$name" "Korvel_Darev version $version length $wsize"
publish "$linux" "$name.linux-x86_64" "Korvel_Darev version $version length $lsize platform linux-x86_64"

mkdir -p -- "$out"
for f in "$name" "$name.minisig" "$name.linux-x86_64" "$name.linux-x86_64.minisig"; do
  mv -f -- "$work/$f" "$out/$f"
done
cat <<SQL
UPDATE app_licenses SET AppVersion = $version, appurl = '$appurl'
 WHERE FirmaUnvan = 'Genel'
   AND appid = (SELECT id FROM apps WHERE APPNAME = 'Korvel_Darev');
SQL
