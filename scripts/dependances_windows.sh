#!/usr/bin/env bash
# Builds the libraries of the Windows programs for MinGW-w64, from Debian's own packages (static
# libraries, headers, CMake and pkg-config files):
#   - Asio, nlohmann-json: the headers of libasio-dev and nlohmann-json3-dev;
#   - GoogleTest: the sources of the googletest package (/usr/src/googletest);
#   - utf8proc, Boost.Program_options, libcurl (Schannel, so that Windows' own store is the
#     fallback trust store; HTTP only, no other optional library): Debian's source packages
#     (sources_debian.sh);
#   - libcrypto (OpenSSL, for SNMPv3's keys, digests and ciphers; static, its legacy provider
#     built in for DES, no TLS, no engines, no modules): Debian's source package too. Its Windows
#     build need not be the version installed here, and the archive keeps only its latest
#     versions: the newest one apt lists whose files can be fetched.
# The prefix is kept outside the clone, in the cache of the Windows libraries, in a folder named
# by a stamp of what it is built from (the recipe number below, the toolchain file, the MinGW
# compiler's version and the versions of Debian's packages whose sources or headers go in), and
# build/windows-dependances/prefixe points to it: a new clone on the same machine reuses it, and
# an upgrade of the compiler or of a package builds a new one. The source packages are fetched
# at the very versions of the installed ones. The exact versions built are written to its
# versions.txt. Needs the packages of installer_dependances.sh.
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/sources_debian.sh
. "$racine/scripts/sources_debian.sh"
chaine="$racine/cmake/mingw-w64-x86_64.cmake"
triplet=x86_64-w64-mingw32
jobs="${RELEVE_JOBS:-2}"

version_paquet() { dpkg-query -W -f='${Version}' "$1"; }
# A source package's version is that of its binary packages, less a binary-only rebuild's "+bN".
version_source_de() { local v; v="$(version_paquet "$1")"; echo "${v%+b[0-9]*}"; }
v_curl="$(version_source_de libcurl4-openssl-dev)"
v_utf8proc="$(version_source_de libutf8proc-dev)"
v_boost="$(version_source_de libboost-program-options1.74-dev)"
# OpenSSL's versions that apt lists, newest first.
v_openssl="$(apt-cache madison openssl 2>/dev/null | awk -F'|' '{gsub(/ /, "", $2); print $2}' | sort -u -r -V | tr '\n' ' ')"
versions_entrees="asio $(version_paquet libasio-dev) nlohmann $(version_paquet nlohmann-json3-dev)
googletest $(version_paquet googletest) curl $v_curl utf8proc $v_utf8proc boost1.74 $v_boost
openssl $v_openssl
mingw $(version_paquet g++-mingw-w64-x86-64-posix)"
# Raised whenever a change here makes different libraries (the versions are in the stamp already).
recette=2
if cache_trouver bibliotheques "$recette $versions_entrees" "$racine/build/windows-dependances/prefixe"; then
  echo "Bibliothèques Windows déjà construites ($cache_prefixe) :"
  cat "$cache_prefixe/versions.txt"
  exit 0
fi
prefixe="$cache_prefixe"

dossier="$prefixe.construction"
rm -rf "$dossier" "$prefixe"
mkdir -p "$prefixe/include" "$prefixe/lib" "$prefixe/share/cmake"
sources="$dossier/sources"
objets="$dossier/objets"
mkdir -p "$sources" "$objets"

echo "== Windows : paquets sources de Debian"
sources_debian "$dossier" "$sources" "curl=$v_curl" "utf8proc=$v_utf8proc" "boost1.74=$v_boost"
openssl_pris=""
for v in $v_openssl; do
  rm -rf "$sources/openssl" "$sources"/openssl_*
  if sources_debian "$dossier" "$sources" "openssl=$v" >"$dossier/openssl_$v.log" 2>&1; then
    openssl_pris="$v"
    break
  fi
done
if [ -z "$openssl_pris" ]; then
  echo "Aucune version des sources d'OpenSSL n'a pu être téléchargée ($v_openssl) :" >&2
  cat "$dossier"/openssl_*.log >&2
  exit 1
fi
version_source() { version_paquet_source "$sources" "$1"; }

{
  echo "asio (libasio-dev) $(version_paquet libasio-dev)"
  echo "nlohmann-json (nlohmann-json3-dev) $(version_paquet nlohmann-json3-dev)"
  echo "googletest (googletest) $(version_paquet googletest)"
  echo "utf8proc (source utf8proc) $(version_source utf8proc)"
  echo "boost program_options (source boost1.74) $(version_source boost1.74)"
  echo "curl (source curl, Schannel) $(version_source curl)"
  echo "libcrypto (source openssl) $(version_source openssl)"
  echo "mingw-w64 g++ (g++-mingw-w64-x86-64-posix) $(version_paquet g++-mingw-w64-x86-64-posix)"
} >"$dossier/versions.txt"

cmake_windows() {  # cmake_windows <source> <name> <options...>: configure, build, install
  local source="$1" nom="$2"
  shift 2
  cmake -S "$source" -B "$objets/$nom" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$chaine" -DRELEVE_PREFIXE_WINDOWS="$prefixe" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefixe" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$objets/$nom" -j "$jobs" >/dev/null
  cmake --install "$objets/$nom" >/dev/null
}

# ---------------------------------------------------------------------------------------------
echo "== Windows : en-têtes (Asio, nlohmann-json)"
ln -s /usr/include/asio /usr/include/asio.hpp /usr/include/nlohmann "$prefixe/include/"
# Its CMake files find the headers relative to themselves, so beside the link they see the
# prefix's include folder.
ln -s /usr/share/cmake/nlohmann_json "$prefixe/share/cmake/nlohmann_json"

echo "== Windows : GoogleTest"
cmake_windows /usr/src/googletest googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON

echo "== Windows : utf8proc"
cmake_windows "$sources/utf8proc" utf8proc -DUTF8PROC_INSTALL=ON -DUTF8PROC_ENABLE_TESTING=OFF
# Linked statically: its header must not expect a DLL.
sed -i 's/-DUTF8PROC_EXPORTS/-DUTF8PROC_STATIC/' "$prefixe/lib/pkgconfig/libutf8proc.pc"

echo "== Windows : Boost.Program_options"
# Debian's source keeps every library's headers in its own folder; gather them into one tree.
for d in "$sources"/boost1.74/libs/*/include/boost "$sources"/boost1.74/libs/numeric/*/include/boost; do
  [ -d "$d" ] && cp -r "$d" "$prefixe/include/"
done
mkdir -p "$objets/program_options"
# Only this one library is compiled, so its few sources are built here rather than through b2.
find "$sources/boost1.74/libs/program_options/src" -name '*.cpp' -print0 |
  xargs -0 -P "$jobs" -I{} sh -c '"$1" -O2 -std=c++17 -DNDEBUG -DBOOST_BIND_GLOBAL_PLACEHOLDERS -isystem "$2" -c "$3" -o "$4/$(basename "$3" .cpp).o"' \
    sh "$triplet-g++-posix" "$prefixe/include" {} "$objets/program_options"
"$triplet-ar" rcs "$prefixe/lib/libboost_program_options.a" "$objets/program_options"/*.o

echo "== Windows : libcurl (Schannel)"
cmake_windows "$sources/curl" curl \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
  -DENABLE_MANUAL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
  -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_GSSAPI=OFF \
  -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none

echo "== Windows : libcrypto (OpenSSL)"
mkdir -p "$objets/openssl"
(
  cd "$objets/openssl"
  perl "$sources/openssl/Configure" mingw64 --cross-compile-prefix="$triplet-" CC=gcc-posix \
    --prefix="$prefixe" --libdir=lib no-shared no-module no-tests no-engine no-dso no-ssl no-tls no-dtls \
    >configuration.log 2>&1 || { tail -n 20 configuration.log >&2; exit 1; }
  # The folders compiled into the library are Windows' usual ones, which only an administrator
  # may write to (a configuration file there is read at start-up), never this machine's prefix.
  make -j "$jobs" build_libs OPENSSLDIR="C:/Program Files/Common Files/SSL" \
    ENGINESDIR="C:/Program Files/OpenSSL/lib/engines-3" MODULESDIR="C:/Program Files/OpenSSL/lib/ossl-modules" \
    >construction.log 2>&1 || { tail -n 40 construction.log >&2; exit 1; }
  make install_dev >installation.log 2>&1 || { tail -n 20 installation.log >&2; exit 1; }
)

mv "$dossier/versions.txt" "$prefixe/versions.txt"
# The sources and objects take half a gigabyte and are not needed any more.
rm -rf "$dossier"
cache_ranger
echo "Bibliothèques Windows construites ($prefixe) :"
cat "$prefixe/versions.txt"
