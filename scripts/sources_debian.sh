#!/usr/bin/env bash
# Sourced by the scripts that build Windows libraries from Debian's own source packages.
#   sources_debian <work folder> <destination> <package[=version]>...
# fetches each source package with `apt-get source` through a private apt state (its deb-src
# entries are derived from this machine's own apt sources, one-line and deb822 forms, for its
# own release; the system's apt configuration is left untouched) and unpacks it into
# <destination>/<package>. apt checks every file against the signed index; dpkg-source's own
# signature warnings (no Debian keyring here) are shown only when the extraction fails.
#   version_paquet_source <destination> <package>   the version of a fetched source package
# and the one protocol of the cache where the builds are kept between clones:
#   cache_trouver <name> <inputs> <link>   sets cache_prefixe to $(cache_windows)/<name>-<stamp>,
#       the stamp being a hash of <inputs> (a text naming everything the build is made from:
#       recipe number, options, versions) and of the toolchain file; when a build is there
#       (.construit written last, holding the stamp), points <link> to it and returns 0
#   cache_ranger   marks cache_prefixe as built (call last) and points the link to it

sources_debian() {
  local travail="$1" destination="$2"
  shift 2
  local apt_prive="$travail/apt"
  mkdir -p "$apt_prive/sources.list.d" "$apt_prive/listes/partial" "$apt_prive/cache/archives/partial" "$destination"
  : >"$apt_prive/sources.list"
  local code
  # shellcheck disable=SC1091
  code="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  if [ -z "$code" ]; then
    echo "Version de Debian inconnue (/etc/os-release sans VERSION_CODENAME)." >&2
    return 1
  fi
  local listes_ligne=() listes_deb822=() f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && listes_ligne+=("$f"); done
  for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && listes_deb822+=("$f"); done
  : >"$apt_prive/sources.list.d/releve.list"
  : >"$apt_prive/sources.list.d/releve.sources"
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
    return 1
  fi
  local apt_opts=(
    -o "Dir::Etc::SourceList=$apt_prive/sources.list"
    -o "Dir::Etc::SourceParts=$apt_prive/sources.list.d"
    -o "Dir::State::Lists=$apt_prive/listes"
    -o "Dir::Cache=$apt_prive/cache"
    -o "APT::Sandbox::User=root"
  )
  apt-get "${apt_opts[@]}" -qq update
  (cd "$destination" && apt-get "${apt_opts[@]}" -qq source --download-only "$@" >/dev/null)
  local p nom
  for p in "$@"; do
    nom="${p%%=*}"
    if ! dpkg-source -x "$destination/$nom"_*.dsc "$destination/$nom" >"$travail/dpkg-source.log" 2>&1; then
      cat "$travail/dpkg-source.log" >&2
      return 1
    fi
  done
  rm -rf "$apt_prive"
}

version_paquet_source() {
  sed -n 's/^Version: //p' "$1/$2"_*.dsc | head -n 1
}

# The folder where the Windows libraries are kept between clones, each in a subfolder named by
# what it is built from.
cache_windows() {
  echo "${RELEVE_CACHE_WINDOWS:-${XDG_CACHE_HOME:-$HOME/.cache}/releve_snmp}"
}

cache_trouver() {
  local racine_scripts
  racine_scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  cache_empreinte="$( (echo "$2"; cat "$racine_scripts/../cmake/mingw-w64-x86_64.cmake") | sha256sum | cut -c1-16)"
  cache_prefixe="$(cache_windows)/$1-$cache_empreinte"
  cache_lien="$3"
  mkdir -p "$(dirname "$cache_lien")"
  # A clone from before the cache held the libraries in this folder itself.
  [ -L "$cache_lien" ] || rm -rf "$cache_lien"
  [ -f "$cache_prefixe/.construit" ] || return 1
  ln -sfn "$cache_prefixe" "$cache_lien"
}

cache_ranger() {
  echo "$cache_empreinte" >"$cache_prefixe/.construit"
  ln -sfn "$cache_prefixe" "$cache_lien"
}
