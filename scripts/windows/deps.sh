#!/usr/bin/env bash
# Builds every library the Windows program needs from Debian's source
# packages, for x86_64-w64-mingw32, into a prefix outside the work tree:
#
#   scripts/windows/deps.sh            build the prefix unless it is there
#   scripts/windows/deps.sh --prefix   print the prefix's path (builds nothing)
#   scripts/windows/deps.sh --check    the import check of the built prefix
#
# The prefix lives in $VAVUR_WINDOWS_CACHE (default ~/.cache/vavur-windows)
# under a hash of the recipe: this file, the toolchain file, the import
# check and the cross compiler's version. A changed recipe builds a new
# prefix beside the old one; an unchanged one is reused. Each library has a
# stamp of its own, so a build that was stopped goes on where it was.
#
# Sources come through a private APT configuration (deb-src lines built from
# the machine's own list) that leaves the machine's APT setup alone;
# `dpkg-source -x` applies Debian's patches. Nothing prebuilt is fetched.
# Only Debian's MinGW runtime and zlib (libz-mingw-w64-dev) come as packages.
# VAVUR_WINDOWS_JOBS sets the build's parallelism (default 6).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
triple=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake
cache=${VAVUR_WINDOWS_CACHE:-$HOME/.cache/vavur-windows}
jobs=${VAVUR_WINDOWS_JOBS:-6}

# Source package versions: pinned, so one recipe hash is one set of sources.
declare -A VERSION=(
  [icu]=72.1-3+deb12u1
  [qt6-base]=6.4.2+dfsg-10
  [libsdl2]=2.26.5+dfsg-1
  [curl]=7.88.1-10+deb12u15
  [mpg123]=1.31.2-1+deb12u1
  [faad2]=2.10.1-1
  [libogg]=1.3.5-3
  [libvorbis]=1.3.7-1
  [opus]=1.3.1-3
  [flac]=1.4.2+ds-2
  [libsodium]=1.0.18-1+deb12u1
  [mariadb]=1:10.11.19-0+deb12u1
)
# Build order: a library comes after those it links.
LIBS=(icu qt6-base libsdl2 curl mpg123 faad2 libogg libvorbis opus flac libsodium mariadb googletest)

# The packages this script itself needs on the host.
HOST_PKGS=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  libz-mingw-w64-dev autoconf automake libtool dpkg-dev cmake ninja-build pkg-config qt6-base-dev-tools
  qt6-base-dev googletest xz-utils)

recipe_hash() {
  { cat "${BASH_SOURCE[0]}" "$toolchain" "$here/check-imports.py"
    $triple-g++ --version 2>/dev/null | head -1
  } | sha256sum | cut -c1-16
}

die() { echo "windows/deps.sh: $*" >&2; exit 1; }

install_host_packages() {
  local missing=() p
  for p in "${HOST_PKGS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  local sudo=; [[ $(id -u) == 0 ]] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# A private APT state whose only sources are the machine's own suites as deb-src.
setup_apt() {
  local apt=$cache/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.d"
  local f found=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt/sources.d/$(basename "$f")"
    found=1
  done
  if [[ -f /etc/apt/sources.list ]] && grep -q '^deb ' /etc/apt/sources.list; then
    sed -nE 's/^deb (.*)/deb-src \1/p' /etc/apt/sources.list >"$apt/sources.d/list.list"
    found=1
  fi
  ((found)) || die "no APT sources found in /etc/apt"
  cat >"$apt/apt.conf" <<EOF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt/sources.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
Dir::State::status "/var/lib/dpkg/status";
EOF
  export APT_CONFIG=$apt/apt.conf
  if [[ ! -f $apt/updated ]]; then
    apt-get update -qq
    touch "$apt/updated"
  fi
}

# Downloads one source package (one at a time: a package whose signature file
# is not served makes a multi-package download fail) and unpacks it with
# Debian's patches applied. Prints the source folder.
fetch() { # package
  local pkg=$1 ver=${VERSION[$1]}
  local dl=$cache/sources/$pkg-${ver//:/_}
  local upstream=${ver#*:}; upstream=${upstream%-*}
  if [[ ! -f $dl/.unpacked ]]; then
    rm -rf "$dl"; mkdir -p "$dl"
    (cd "$dl" && apt-get source --download-only -qq "$pkg=$ver" >&2) \
      || ls "$dl"/*.dsc >/dev/null 2>&1 || die "could not download $pkg $ver"
    (cd "$dl" && dpkg-source --no-check -x ./*.dsc src >&2)
    touch "$dl/.unpacked"
  fi
  echo "$dl/src"
}

# The environment every build below runs in.
cross_env() {
  export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:/usr/$triple/lib/pkgconfig
  unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
  export CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
  export VAVUR_WINDOWS_PREFIX=$prefix
}

autotools() { # source-dir build-dir configure-args...
  local src=$1 b=$2; shift 2
  mkdir -p "$b"
  (cd "$b" && "$src/configure" --host=$triple --prefix="$prefix" --enable-shared --disable-static "$@")
  make -C "$b" -j"$jobs"
  make -C "$b" install
}

cmake_lib() { # source-dir build-dir cmake-args...
  local src=$1 b=$2; shift 2
  cmake -S "$src" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVAVUR_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON "$@"
  cmake --build "$b" -j"$jobs"
  cmake --install "$b"
}

# A copy of the source tree for packages whose autoreconf writes into it; they
# are built inside it (their generated headers land beside the sources).
copy_tree() { # source-dir build-dir
  rm -rf "$2"; mkdir -p "$(dirname "$2")"; cp -a "$1" "$2"
}

build_icu() {
  local src; src=$(fetch icu)/source
  # The cross build runs the host's own tools on the data: build them first.
  mkdir -p "$work/icu-host"
  (cd "$work/icu-host" && CPPFLAGS= LDFLAGS= "$src/configure" --disable-tests --disable-samples --disable-extras)
  make -C "$work/icu-host" -j"$jobs"
  autotools "$src" "$work/icu" --with-cross-build="$work/icu-host" --disable-tools --disable-tests \
    --disable-samples --disable-extras
}

build_qt6-base() {
  local src; src=$(fetch qt6-base)
  mkdir -p "$work/qt"
  # directwrite3 without direct2d does not link the windows platform plugin in
  # 6.4; the +dfsg sources lack wintab (tablet events); freetype gives the
  # offscreen platform plugin that the tests use its fonts; ICU gives Turkish
  # case folding (Win32 collation ignores it for i/İ and ı/I).
  (cd "$work/qt" && "$src/configure" -prefix "$prefix" -xplatform win32-g++ -qt-host-path /usr -release -shared \
    -nomake examples -nomake tests -no-dbus -no-opengl -no-glib -icu -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg \
    -qt-harfbuzz -qt-freetype -no-fontconfig -no-feature-vulkan -no-feature-sql -no-feature-network \
    -no-feature-xml -no-feature-printsupport -no-feature-tabletevent -no-feature-direct2d \
    -no-feature-directwrite3 -no-feature-zstd \
    -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVAVUR_WINDOWS_PREFIX="$prefix" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DICU_ROOT="$prefix")
  cmake --build "$work/qt" --parallel "$jobs"
  cmake --install "$work/qt"
}

build_libsdl2() {
  cmake_lib "$(fetch libsdl2)" "$work/sdl2" -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF
}

build_curl() {
  # Schannel: the system's TLS, and its certificate store.
  cmake_lib "$(fetch curl)" "$work/curl" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF -DENABLE_UNICODE=ON -DCURL_ZLIB=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF
}

build_mpg123() {
  autotools "$(fetch mpg123)" "$work/mpg123" --with-audio=dummy --with-default-audio=dummy --disable-modules
}

build_faad2() {
  copy_tree "$(fetch faad2)" "$work/faad2"
  (cd "$work/faad2" && autoreconf -ivf >/dev/null)
  autotools "$work/faad2" "$work/faad2"
}

build_libogg() { autotools "$(fetch libogg)" "$work/ogg"; }
build_libvorbis() { autotools "$(fetch libvorbis)" "$work/vorbis" --disable-docs --disable-examples; }

build_opus() {
  # Its configure turns fortification on, which MinGW satisfies only with libssp.
  CPPFLAGS="$CPPFLAGS -D_FORTIFY_SOURCE=0" autotools "$(fetch opus)" "$work/opus" --disable-doc --disable-extra-programs
}

build_flac() {
  cmake_lib "$(fetch flac)" "$work/flac" -DWITH_OGG=ON -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DBUILD_CXXLIBS=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF
}

build_libsodium() {
  # Never its autogen.sh: that one downloads config.guess.
  copy_tree "$(fetch libsodium)" "$work/sodium"
  (cd "$work/sodium" && autoreconf -ivf >/dev/null)
  autotools "$work/sodium" "$work/sodium"
}

build_mariadb() {
  local src; src=$(fetch mariadb)/libmariadb
  # The authentication methods the store allows are built in: a plug-in
  # folder would be looked for where Connector/C was installed, not beside
  # the program.
  cmake_lib "$src" "$work/mariadb" -DWITH_SSL=SCHANNEL -DREMOTEIO_PLUGIN_TYPE=OFF -DWITH_EXTERNAL_ZLIB=ON \
    -DWITH_CURL=OFF -DWITH_UNIT_TESTS=OFF -DCLIENT_PLUGIN_DIALOG=STATIC \
    -DCLIENT_PLUGIN_CLIENT_ED25519=STATIC -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=STATIC \
    -DCLIENT_PLUGIN_SHA256_PASSWORD=STATIC
  # Connector/C writes no pkg-config file on Windows; the store's build asks for one.
  local ver; ver=$(sed -nE 's/^#define MARIADB_PACKAGE_VERSION "([^"]*)".*/\1/p' "$prefix/include/mariadb/mariadb_version.h")
  cat >"$prefix/lib/pkgconfig/libmariadb.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib/mariadb
includedir=\${prefix}/include/mariadb

Name: libmariadb
Description: MariaDB Connector/C
Version: $ver
Libs: -L\${libdir} -llibmariadb
Cflags: -I\${includedir}
EOF
}

build_googletest() {
  # Debian's googletest package is the sources themselves.
  [[ -d /usr/src/googletest ]] || die "googletest sources missing (apt-get install googletest)"
  cmake_lib /usr/src/googletest "$work/googletest" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON
}

# Where a DLL of ours may come from: the prefix and the MinGW runtime.
search_args() {
  local d
  for d in "$prefix/bin" "$prefix/lib" "$prefix/lib/mariadb" "$(dirname "$($triple-g++ -print-libgcc-file-name)")" \
    "/usr/$triple/lib"; do
    printf -- '--search\n%s\n' "$d"
  done
}
check_prefix() {
  local args; mapfile -t args < <(search_args)
  python3 "$here/check-imports.py" "${args[@]}" --all "$prefix"
}

hash=$(recipe_hash)
prefix=$cache/$hash/prefix
case ${1:-} in
  --prefix) echo "$prefix"; exit 0 ;;
  --check) check_prefix; exit ;;
  "") ;;
  *) die "unknown option $1" ;;
esac

if [[ -f $cache/$hash/complete ]]; then
  echo "windows/deps.sh: prefix $prefix is built (recipe $hash)"
  exit 0
fi

install_host_packages
setup_apt
work=$cache/$hash/build
stamps=$cache/$hash/stamps
mkdir -p "$prefix/lib/pkgconfig" "$work" "$stamps"
cross_env
start=$SECONDS
for lib in "${LIBS[@]}"; do
  [[ -f $stamps/$lib ]] && continue
  echo "=== windows/deps.sh: $lib ==="
  lib_start=$SECONDS
  "build_$lib" >"$work/$lib.log" 2>&1 || { tail -40 "$work/$lib.log" >&2; die "$lib failed (log: $work/$lib.log)"; }
  echo "$((SECONDS - lib_start)) s" >"$stamps/$lib"
  echo "    $lib: $((SECONDS - lib_start)) s"
done
check_prefix
# The build folders are large and a built prefix never needs them again.
rm -rf "$work"
touch "$cache/$hash/complete"
echo "windows/deps.sh: prefix $prefix built in $((SECONDS - start)) s"
