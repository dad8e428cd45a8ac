#!/usr/bin/env bash
# Builds Qt 6 for MinGW-w64 from Debian's own qt6-base source package, for the window program:
# shared Core, Gui, Widgets and Test, with the `windows`, `offscreen` and `windowsvista`
# plugins, bundled zlib/libpng/freetype/harfbuzz/pcre2/double-conversion, and every module the
# window does not use switched off. Debian's host Qt (/usr) provides moc, rcc and uic, so the
# source must be the host's very version: it is fetched as qt6-base=<host version>.
#
# The result is kept outside the clone, in the cache of the Windows libraries (see
# sources_debian.sh), in a folder named by the Qt version and a stamp of what it is built from:
# the configure options and recipe number below, the toolchain file, the host Qt and the MinGW
# compiler; build/windows-dependances/qt points to it. An interrupted build resumes where it
# stopped. Prints the prefix on its last line.
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/sources_debian.sh
. "$racine/scripts/sources_debian.sh"
chaine="$racine/cmake/mingw-w64-x86_64.cmake"
jobs="${RELEVE_JOBS:-2}"

version_hote="$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)"
if [ -z "$version_hote" ]; then
  echo "Qt 6 de l'hôte absent (paquet qt6-base-dev) : lancez scripts/installer_dependances.sh." >&2
  exit 1
fi
version_mingw="$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
# Raised whenever a change here makes a different Qt (the options are in the stamp already).
recette=1
options=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  # No OpenGL at all (FEATURE_opengl=OFF alone leaves dynamic OpenGL half on, and the windows
  # plugin does not build), nor the graphics view, which the window does not use.
  -DINPUT_opengl=no -DFEATURE_opengl_dynamic=OFF -DFEATURE_graphicsview=OFF
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF
  -DFEATURE_vulkan=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
  -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_freetype=OFF
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF
  # Debian's source drops the wintab headers.
  -DFEATURE_tabletevent=OFF
  # Without direct2d the windows plugin does not link; only its 1.1 part is left out.
  -DFEATURE_direct2d=ON -DFEATURE_direct2d1_1=OFF
)
if cache_trouver "qt-${version_hote%%+*}" "$recette ${options[*]} $version_hote $version_mingw" \
     "$racine/build/windows-dependances/qt"; then
  prefixe="$cache_prefixe"
  echo "Qt pour Windows déjà construit ($prefixe) :"
  cat "$prefixe/versions.txt"
else
  prefixe="$cache_prefixe"
  construction="$prefixe.construction"
  echo "== Windows : Qt $version_hote pour MinGW-w64 (une vingtaine de minutes sur deux cœurs)"
  mkdir -p "$construction"
  source_qt="$construction/sources/qt6-base"
  if [ ! -f "$source_qt/CMakeLists.txt" ]; then
    rm -rf "$construction/sources"
    if ! sources_debian "$construction" "$construction/sources" "qt6-base=$version_hote"; then
      echo "Les sources de Qt $version_hote (celles du Qt de l'hôte) ne sont pas disponibles :" \
        "les outils de l'hôte et Qt pour Windows doivent être de la même version." >&2
      exit 1
    fi
  fi
  version_src="$(version_paquet_source "$construction/sources" qt6-base)"
  if [ "$version_src" != "$version_hote" ]; then
    echo "Sources de Qt en version $version_src, Qt de l'hôte en $version_hote : elles doivent être identiques." >&2
    exit 1
  fi
  cmake -S "$source_qt" -B "$construction/objets" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$chaine" -DRELEVE_PREFIXE_WINDOWS="$prefixe" -DRELEVE_QT_WINDOWS="$prefixe" \
    -DCMAKE_INSTALL_PREFIX="$prefixe" "${options[@]}" >"$construction/configuration.log" 2>&1 ||
    { tail -n 40 "$construction/configuration.log" >&2; exit 1; }
  debut="$(date +%s)"
  # The compiler's output goes to a log (Qt's own sources warn a lot); one progress line in a
  # hundred is shown, and the end of the log when the build fails.
  if ! cmake --build "$construction/objets" -j "$jobs" 2>&1 | tee "$construction/construction.log" |
       awk '/^\[[0-9]+\/[0-9]+\]/ { if (++n % 100 == 0) { print "  " $1; fflush() } }'; then
    grep -B 5 -A 20 -m 3 'FAILED\|error:' "$construction/construction.log" >&2 || tail -n 60 "$construction/construction.log" >&2
    echo "La construction de Qt pour Windows a échoué (journal : $construction/construction.log)." >&2
    exit 1
  fi
  rm -rf "$prefixe"
  cmake --install "$construction/objets" >/dev/null
  {
    echo "qt6-base (source qt6-base) $version_src, outils de l'hôte qt6-base-dev $version_hote"
    echo "mingw-w64 g++ (g++-mingw-w64-x86-64-posix) $version_mingw"
    echo "configuration : ${options[*]}"
    echo "construit en $(($(date +%s) - debut)) s"
  } >"$prefixe/versions.txt"
  rm -rf "$construction"
  cache_ranger
  cat "$prefixe/versions.txt"
fi
echo "$prefixe"
