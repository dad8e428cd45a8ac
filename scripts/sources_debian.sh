#!/usr/bin/env bash
# Sourced by the scripts that build Windows libraries from Debian's own source packages.
#   sources_debian <work folder> <destination> <package[=version]>...
# fetches each source package with `apt-get source` through a private apt state (its deb-src
# entries are derived from this machine's own apt sources, one-line and deb822 forms, for its
# own release; the system's apt configuration is left untouched) and unpacks it into
# <destination>/<package>. apt checks every file against the signed index; dpkg-source's own
# signature warnings (no Debian keyring here) are shown only when the extraction fails.
#   version_paquet_source <destination> <package>   the version of a fetched source package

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
