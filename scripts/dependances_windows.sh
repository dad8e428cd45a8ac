#!/usr/bin/env bash
# Builds the libraries of the Windows console tool for MinGW-w64, from Debian's own packages,
# into build/windows-dependances/prefixe (static libraries, headers, CMake and pkg-config files):
#   - Asio, nlohmann-json: the headers of libasio-dev and nlohmann-json3-dev;
#   - GoogleTest: the sources of the googletest package (/usr/src/googletest);
#   - utf8proc, Boost.Program_options, libcurl (Schannel, so that Windows' own store is the
#     fallback trust store; HTTP only, no other optional library): Debian's source packages,
#     fetched with `apt-get source` through a private apt state whose deb-src entries are derived
#     from this machine's own apt sources (the system's apt configuration is left untouched).
# A prefix built by the same version of this script is reused as it is. The exact versions
# built are written to prefixe/versions.txt. Needs the packages of installer_dependances.sh.
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
dossier="$racine/build/windows-dependances"
prefixe="$dossier/prefixe"
chaine="$racine/cmake/mingw-w64-x86_64.cmake"
triplet=x86_64-w64-mingw32
jobs="${RELEVE_JOBS:-2}"

# The stamp names what the prefix was built from: this script and the toolchain file.
empreinte="$(cat "$0" "$chaine" | sha256sum | cut -d' ' -f1)"
if [ -f "$prefixe/.construit" ] && [ "$(cat "$prefixe/.construit")" = "$empreinte" ]; then
  echo "Bibliothèques Windows déjà construites ($prefixe) :"
  cat "$prefixe/versions.txt"
  exit 0
fi

rm -rf "$dossier"
mkdir -p "$prefixe/include" "$prefixe/lib" "$prefixe/share/cmake"
sources="$dossier/sources"
objets="$dossier/objets"
mkdir -p "$sources" "$objets"

# ---------------------------------------------------------------------------------------------
# Source packages: a private apt state with a deb-src twin of every Debian entry of this machine
# for its own release (both the one-line and the deb822 forms of the source lists).
apt_prive="$dossier/apt"
mkdir -p "$apt_prive/sources.list.d" "$apt_prive/listes/partial" "$apt_prive/cache/archives/partial"
: >"$apt_prive/sources.list"
# shellcheck disable=SC1091
code="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
if [ -z "$code" ]; then
  echo "Version de Debian inconnue (/etc/os-release sans VERSION_CODENAME)." >&2
  exit 1
fi
listes_ligne=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && listes_ligne+=("$f"); done
listes_deb822=()
for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && listes_deb822+=("$f"); done
if [ ${#listes_ligne[@]} -gt 0 ]; then
  awk -v code="$code" '
    $1 == "deb" {
      i = 2
      if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      suite = $(i + 1)
      if (suite == code || index(suite, code "-") == 1) { sub(/^deb/, "deb-src"); print }
    }' "${listes_ligne[@]}" >"$apt_prive/sources.list.d/releve.list"
fi
if [ ${#listes_deb822[@]} -gt 0 ]; then
  for f in "${listes_deb822[@]}"; do cat "$f"; echo; done | awk -v code="$code" '
    BEGIN { RS = ""; FS = "\n" }
    {
      types = ""; suites = ""; actif = 1
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Types:/) types = $i
        if ($i ~ /^Suites:/) suites = $i
        if ($i ~ /^Enabled:[ \t]*no/) actif = 0
      }
      if (actif && types ~ /[ \t]deb([ \t]|$)/ && (suites " ") ~ ("[ \t]" code "[- \t]")) {
        for (i = 1; i <= NF; i++) {
          ligne = $i
          if (ligne ~ /^#/) continue
          if (ligne ~ /^Types:/) ligne = "Types: deb-src"
          print ligne
        }
        print ""
      }
    }' >"$apt_prive/sources.list.d/releve.sources"
fi
if ! grep -qs "deb-src" "$apt_prive/sources.list.d/releve.list" "$apt_prive/sources.list.d/releve.sources"; then
  echo "Aucune source apt de Debian $code trouvée dans /etc/apt : impossible d'obtenir les paquets sources." >&2
  exit 1
fi
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_prive/sources.list"
  -o "Dir::Etc::SourceParts=$apt_prive/sources.list.d"
  -o "Dir::State::Lists=$apt_prive/listes"
  -o "Dir::Cache=$apt_prive/cache"
  -o "APT::Sandbox::User=root"
)
echo "== Windows : paquets sources de Debian"
apt-get "${apt_opts[@]}" -qq update
(cd "$sources" && apt-get "${apt_opts[@]}" -qq source --download-only curl utf8proc boost1.74 >/dev/null)
version_source() {  # the version of a fetched source package, from its .dsc
  sed -n 's/^Version: //p' "$sources/$1"_*.dsc | head -n 1
}
# apt has checked every file against the signed index; dpkg-source's own signature warnings
# (no Debian keyring here) are only shown when the extraction fails.
for p in curl utf8proc boost1.74; do
  if ! dpkg-source -x "$sources/$p"_*.dsc "$sources/$p" >"$dossier/dpkg-source.log" 2>&1; then
    cat "$dossier/dpkg-source.log" >&2
    exit 1
  fi
done

version_paquet() { dpkg-query -W -f='${Version}' "$1"; }
{
  echo "asio (libasio-dev) $(version_paquet libasio-dev)"
  echo "nlohmann-json (nlohmann-json3-dev) $(version_paquet nlohmann-json3-dev)"
  echo "googletest (googletest) $(version_paquet googletest)"
  echo "utf8proc (source utf8proc) $(version_source utf8proc)"
  echo "boost program_options (source boost1.74) $(version_source boost1.74)"
  echo "curl (source curl, Schannel) $(version_source curl)"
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

mv "$dossier/versions.txt" "$prefixe/versions.txt"
# The sources and objects take half a gigabyte and are not needed any more.
rm -rf "$sources" "$objets" "$apt_prive"
echo "$empreinte" >"$prefixe/.construit"
echo "Bibliothèques Windows construites ($prefixe) :"
cat "$prefixe/versions.txt"
