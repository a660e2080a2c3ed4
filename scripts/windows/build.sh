#!/usr/bin/env bash
# Cross-builds the Windows program and puts it, with everything it loads,
# into one folder that runs as it is on Windows (and under Wine):
#
#   scripts/windows/build.sh [--tests] [--public-key FILE.pub]
#
# 1. the dependencies' prefix (scripts/windows/deps.sh; built when missing);
# 2. the `windows` preset (build-windows/): Vavur.exe and bass.dll, and with
#    --tests the test programs too; --public-key fixes the publisher's
#    update key into the program (docs/RELEASING.md);
# 3. the deployed folder build-windows/deploy/Vavur: the program, the engine,
#    every DLL their imports name (the import check lists them), the Qt
#    plugins the program loads at run time, all stripped.
# Prints the deployed folder's path last.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$root"
triple=x86_64-w64-mingw32
tests=OFF
# No key given: none is fixed, also when an earlier build (a release) fixed one.
key_args=(-DVAVUR_UPDATE_PUBLIC_KEY=)
while (($#)); do
  case $1 in
    --tests) tests=ON; shift ;;
    --public-key) key_args=(-DVAVUR_UPDATE_PUBLIC_KEY="$(cat "$2")"); shift 2 ;;
    *) echo "build.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

bash "$here/deps.sh"
VAVUR_WINDOWS_PREFIX=$(bash "$here/deps.sh" --prefix)
export VAVUR_WINDOWS_PREFIX
prefix=$VAVUR_WINDOWS_PREFIX

cmake --preset windows -DVAVUR_BUILD_TESTS=$tests "${key_args[@]}" >/dev/null
cmake --build --preset windows -j"${VAVUR_JOBS:-4}"

bin=$root/build-windows/bin
deploy=$root/build-windows/deploy/Vavur
rm -rf "$deploy"
mkdir -p "$deploy/platforms" "$deploy/styles"
cp "$bin/Vavur.exe" "$bin/bass.dll" "$deploy/"
# Loaded by name at run time, so no import names them: the window system's
# platform and the native style.
cp "$prefix/plugins/platforms/qwindows.dll" "$deploy/platforms/"
cp "$prefix/plugins/styles/qwindowsvistastyle.dll" "$deploy/styles/"

search=()
for d in "$prefix/bin" "$prefix/lib" "$prefix/lib/mariadb" "$(dirname "$($triple-g++ -print-libgcc-file-name)")" \
  "/usr/$triple/lib"; do
  search+=(--search "$d")
done
mapfile -t dlls < <(python3 "$here/check-imports.py" "${search[@]}" --list "$deploy/Vavur.exe" "$deploy/bass.dll" \
  "$deploy/platforms/qwindows.dll" "$deploy/styles/qwindowsvistastyle.dll")
for f in "${dlls[@]}"; do
  [[ $(dirname "$f") == "$deploy"* ]] || cp "$f" "$deploy/"
done
find "$deploy" -name '*.dll' -o -name '*.exe' | xargs $triple-strip --strip-unneeded
# The deployed folder passes the same check on its own.
python3 "$here/check-imports.py" --search "$deploy" --all "$deploy" >&2
echo "$deploy"
