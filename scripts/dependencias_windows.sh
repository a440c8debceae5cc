#!/usr/bin/env bash
# Builds the libraries of the Windows programs, static for x86_64-w64-mingw32
# (posix threads), from Debian's own source packages, into the prefix given as
# $1. Called by compilar_windows.sh, which reuses a finished prefix: the prefix
# holds the hash of this script and of the toolchain file it was built with, and
# pkg-config files with its absolute path, so it is used where it was built.
#   zstd, OpenSSL, ICU (with a native build of its tools), curl on OpenSSL:
#     apt-get source with a deb-src list of this script's own (the system's apt
#     configuration is left alone), Debian's patches applied;
#   Boost and nlohmann: Debian's headers as they are, linked into the prefix;
#   GoogleTest: from /usr/src/googletest.
set -euo pipefail
PREFIXO=$1
RAIZ="$(cd "$(dirname "$0")/.." && pwd)"
TOOLCHAIN="$RAIZ/cmake/windows-x86_64.cmake"
ALVO=x86_64-w64-mingw32
JOBS=${DAVU_JOBS:-8}
export DAVU_PREFIXO_WINDOWS="$PREFIXO"

TRABALHO=$(mktemp -d "${TMPDIR:-/tmp}/davu-deps-windows.XXXXXX")
trap 'rm -rf "$TRABALHO"' EXIT
chmod 755 "$TRABALHO"  # apt's download user reads and writes here
rm -rf "$PREFIXO"
mkdir -p "$PREFIXO/include" "$PREFIXO/lib" "$PREFIXO/share/cmake"
medir() {  # medir NAME COMMAND...: runs it with its output in a log, shown on failure
  local t0=$SECONDS
  if ! "${@:2}" >"$TRABALHO/$1.log" 2>&1; then
    tail -n 60 "$TRABALHO/$1.log"
    echo "dependencias_windows: $1 failed" >&2
    return 1
  fi
  echo "dependencias_windows: $1 $((SECONDS - t0)) s"
}

# --- Debian's source packages -------------------------------------------------
# deb-src entries for Debian's own archives as apt knows them (origin Debian).
APT="$TRABALHO/apt"
mkdir -p "$APT/fontes" "$APT/listas/partial"
apt-cache policy | awk '
  /^ *[0-9]+ [a-z]+:\/\/[^ ]+ [^ ]+ / { uri = $2; split($3, s, "/"); getline
    if ($0 ~ /o=Debian/) print "deb-src " uri " " s[1] " " s[2] }' | sort -u >"$APT/fontes/debian.list"
if [ ! -s "$APT/fontes/debian.list" ]; then
  echo "dependencias_windows: apt knows no Debian archive (run apt-get update)" >&2
  exit 1
fi
OPCOES_APT=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$APT/fontes"
            -o "Dir::State::Lists=$APT/listas" -o Dir::Etc::Preferences=/dev/null
            -o Dir::Etc::PreferencesParts=/dev/null)
baixar() {
  apt-get "${OPCOES_APT[@]}" update -qq
  cd "$TRABALHO"
  apt-get "${OPCOES_APT[@]}" source --download-only -qq libzstd openssl icu curl
  for dsc in "$TRABALHO"/*.dsc; do dpkg-source --no-check -x "$dsc"; done
}
medir fontes baixar
fonte() { find "$TRABALHO" -maxdepth 1 -type d -name "$1-*" | head -n 1; }

cmake_windows() {  # cmake_windows SOURCE BUILD [options]
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIXO" -DBUILD_SHARED_LIBS=OFF "${@:3}"
  cmake --build "$2" -j"$JOBS"
  cmake --install "$2"
}

# --- Header-only and GoogleTest --------------------------------------------
ln -s /usr/include/boost "$PREFIXO/include/boost"
ln -s /usr/include/nlohmann "$PREFIXO/include/nlohmann"
cp -r /usr/share/cmake/nlohmann_json "$PREFIXO/share/cmake/"
medir googletest cmake_windows /usr/src/googletest "$TRABALHO/gtest" -Dgtest_disable_pthreads=OFF

# --- zstd ---------------------------------------------------------------------
ZSTD=$(fonte libzstd)
medir zstd cmake_windows "$ZSTD/build/cmake" "$TRABALHO/zstd-b" -DZSTD_BUILD_SHARED=OFF \
  -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=ON

# --- OpenSSL ------------------------------------------------------------------
openssl_windows() {
  cd "$(fonte openssl)"
  CC=gcc-posix CXX=g++-posix ./Configure mingw64 --cross-compile-prefix=$ALVO- no-shared no-tests \
    no-module --prefix="$PREFIXO" --libdir=lib
  make -j"$JOBS" build_libs
  make install_dev
}
medir openssl openssl_windows

# --- ICU ----------------------------------------------------------------------
# Its data is built by its own tools, so a native build comes first.
icu_windows() {
  local icu
  icu="$(fonte icu)/source"
  mkdir -p "$TRABALHO/icu-nativo" "$TRABALHO/icu-w"
  cd "$TRABALHO/icu-nativo"
  "$icu/runConfigureICU" Linux --disable-tests --disable-samples --disable-extras
  make -j"$JOBS"
  cd "$TRABALHO/icu-w"
  CC=$ALVO-gcc-posix CXX=$ALVO-g++-posix CPPFLAGS=-DU_STATIC_IMPLEMENTATION CXXFLAGS="-O2 -std=c++17" \
    "$icu/configure" --host=$ALVO --with-cross-build="$TRABALHO/icu-nativo" --prefix="$PREFIXO" \
    --enable-static --disable-shared --with-data-packaging=static --disable-tools --disable-tests \
    --disable-samples --disable-extras
  make -j"$JOBS"
  make install
  # On MinGW `make install` puts a stub in place of the data library; the
  # real one stays in the build folder.
  cp lib/sicudt.a "$PREFIXO/lib/libsicudt.a"
  # The static libraries carry an "s" on MinGW; CMake's FindICU looks for
  # them by their Windows names.
  for l in uc in dt; do ln -sf "libsicu$l.a" "$PREFIXO/lib/libicu$l.a"; done
}
medir icu icu_windows

# --- curl ---------------------------------------------------------------------
medir curl cmake_windows "$(fonte curl)" "$TRABALHO/curl-b" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
  -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_DISABLE_LDAP=ON -DCURL_ZLIB=OFF \
  -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
  -DENABLE_UNICODE=ON -DCURL_DISABLE_LDAPS=ON

