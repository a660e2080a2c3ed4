#!/usr/bin/env bash
# `cmake --install` into a DESTDIR, as a distribution's packaging runs it, and
# every installed file checked with the validator its readers use: the
# desktop entry with desktop-file-validate, the metainfo with appstreamcli
# (strict, offline), each icon for its size, the manual pages with man's own
# warnings, and the command, the program and its engine for where each is.
#   install_test.sh BUILD_DIR PRIVATE_DIR (the program's folder under the prefix)
set -uo pipefail
build=$1 private=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

root=$work/root
prefix=$root/usr
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 \
  || { cat "$work/install.log" >&2; echo "FAIL: cmake --install failed" >&2; exit 1; }

id=tr.com.korvel.vavur
desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
key() { sed -n "s/^$1=//p" "$desktop" | head -n1; }

# One row per installed file: its path under the prefix and the check it must pass.
check_desktop() { desktop-file-validate "$1"; }
check_metainfo() { appstreamcli validate --no-net --strict "$1"; }
check_png() { # file size
  local got
  got=$(identify -format '%m %wx%h' "$1") || return 1
  [[ $got == "PNG $2x$2" ]] || { echo "$1 is $got, want PNG $2x$2"; return 1; }
}
check_svg() { python3 -c 'import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); sys.exit(r.tag != "{http://www.w3.org/2000/svg}svg")' "$1"; }
check_man() { # a page that man renders with no warning, compressed as Debian wants
  gzip -t "$1" || return 1
  local out
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" 2>&1 >/dev/null)
  [[ -z $out ]] || { echo "$out"; return 1; }
  zcat "$1" | grep -q '^\.SH' || { echo "$1 has no sections"; return 1; }
}
check_elf() { # file type-word
  file -L "$1" | grep -q "ELF 64-bit LSB $2" || { file -L "$1"; return 1; }
}

cases=(
  "share/applications/$id.desktop check_desktop"
  "share/metainfo/$id.metainfo.xml check_metainfo"
  "share/icons/hicolor/scalable/apps/$id.svg check_svg"
  "share/man/man1/vavur.1.gz check_man"
  "share/man/tr/man1/vavur.1.gz check_man"
  "$private/Vavur check_elf pie"
  "$private/libbass.so check_elf shared"
)
for size in 16 22 24 32 48 64 128 256; do
  cases+=("share/icons/hicolor/${size}x$size/apps/$id.png check_png $size")
done
for row in "${cases[@]}"; do
  read -r path check args <<<"$row"
  echo "case: $path"
  if [[ ! -f $prefix/$path ]]; then
    fail "$path is not installed"
  elif ! out=$($check "$prefix/$path" $args 2>&1); then
    fail "$path: $check: $out"
  fi
done

echo "case: the names agree"
# The entry names the icon, the command and the window class the program has;
# the metainfo launches this entry.
[[ $(key Icon) == "$id" ]] || fail "desktop entry's Icon is '$(key Icon)', want $id"
[[ $(key Exec) == vavur* ]] || fail "desktop entry's Exec is '$(key Exec)', want vavur"
[[ $(key StartupWMClass) == Vavur ]] || fail "StartupWMClass is '$(key StartupWMClass)', want Vavur (the application name)"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
  || fail "the metainfo does not launch $id.desktop"
grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
grep -q "<summary xml:lang=\"tr\">" "$metainfo" || fail "no Turkish summary in the metainfo"
grep -q "<p xml:lang=\"tr\">" "$metainfo" || fail "no Turkish description in the metainfo"

echo "case: the command runs the program beside its engine"
# The program loads the engine and keeps its files by the folder it really
# lives in, so the command must resolve to that folder.
if [[ ! -L $prefix/bin/vavur && ! -x $prefix/bin/vavur ]]; then
  fail "bin/vavur is not installed"
else
  target=$(cd "$prefix/bin" && readlink -f vavur)
  [[ $target == "$prefix/$private/Vavur" ]] || fail "bin/vavur resolves to $target"
  [[ -f $(dirname "$target")/libbass.so ]] || fail "no libbass.so beside the program"
  [[ -f $(dirname "$target")/installed.txt ]] || fail "no installed.txt beside the program"
  version=$(env -u DISPLAY -u WAYLAND_DISPLAY LANG=C.UTF-8 "$prefix/bin/vavur" --version 2>&1)
  [[ $version == "Korvel Vavur 2.0" ]] || fail "bin/vavur --version says '$version'"
fi
# Nothing of the build tree may stay in what is installed.
if readelf -d "$prefix/$private/Vavur" | grep -qE 'RPATH|RUNPATH'; then
  fail "the program keeps an RPATH: $(readelf -d "$prefix/$private/Vavur" | grep -E 'RPATH|RUNPATH')"
fi

((failures == 0))
