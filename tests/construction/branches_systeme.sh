#!/bin/sh
# What differs between systems lives in files CMake picks (*_windows.cpp, *_posix.cpp, *_macos.cpp,
# *_linux.cpp): a branch on the system inside any other file would be compiled on one system only,
# where nothing here would build it. Only the declarations of commun/plateforme.hpp may test it.
set -eu
racine="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The preprocessor lines under $1 that test the system, outside the files of one system.
branches() {
  find "$1" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) \
    ! -name '*_windows.cpp' ! -name '*_posix.cpp' ! -name '*_macos.cpp' ! -name '*_linux.cpp' \
    ! -path '*/commun/plateforme.hpp' | sort | while read -r f; do
      grep -HnE '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif)\b.*(_WIN32|_WIN64|__APPLE__|__linux__|__unix__|_MSC_VER|__MINGW)' "$f" || true
    done
}

trouvees="$(branches "$racine/releve_snmp"; [ ! -d "$racine/nubro_zidoviz_gui" ] || branches "$racine/nubro_zidoviz_gui")"
if [ -n "$trouvees" ]; then
  echo "Branche sur le système hors des fichiers propres à un système :"
  echo "$trouvees"
  exit 1
fi

# The search itself still sees each form (one per line of this sample), and not the files of one
# system.
mkdir -p "$tmp/src/commun"
cat >"$tmp/src/essai.cpp" <<'FIN'
#if defined(_WIN32)
#ifdef __APPLE__
  #  elif defined(__linux__)
#ifndef _WIN32
#if !defined(_MSC_VER) && X
FIN
echo '#if defined(_WIN32)' >"$tmp/src/envoi_windows.cpp"
echo '#if defined(__APPLE__)' >"$tmp/src/commun/plateforme.hpp"
vues="$(branches "$tmp/src" | cut -d: -f2 | sort -un | tr '\n' ' ')"
if [ "$vues" != "1 2 3 4 5 " ]; then
  echo "la recherche ne voit que les lignes $vues de l'échantillon (1 à 5 attendues, et rien des fichiers d'un système)"
  exit 1
fi
