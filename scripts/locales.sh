#!/usr/bin/env bash
# Generates the listeners' locales that the tests read numbers and letters
# under (tr_TR.UTF-8: a decimal comma and the Turkish dotted and dotless i;
# de_DE.UTF-8: a decimal comma) into FOLDER, for LOCPATH, so that no locale
# of the machine is changed or needed. The build runs it for the tests
# (tests/support/CMakeLists.txt); the sources come with the Debian package
# locales (scripts/deps.sh). A locale already there is kept.
#
#   scripts/locales.sh FOLDER
set -euo pipefail
dir=${1:?usage: $0 FOLDER}
command -v localedef >/dev/null || { echo "locales.sh: localedef is missing (scripts/deps.sh installs locales)" >&2; exit 1; }
mkdir -p "$dir"
for name in tr_TR de_DE; do
  target=$dir/$name.UTF-8
  [[ -f $target/LC_CTYPE && -f $target/LC_NUMERIC ]] && continue
  # Made aside and renamed, so that a build stopped half-way leaves no
  # locale that looks whole.
  tmp=$(mktemp -d "$dir/.$name.XXXXXX")
  localedef -i "$name" -f UTF-8 "$tmp/$name.UTF-8"
  rm -rf "$target"
  mv "$tmp/$name.UTF-8" "$target"
  rmdir "$tmp"
done
