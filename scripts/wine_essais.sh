# shellcheck shell=bash
# What the runs under Wine share (sourced by windows_essais.sh and windows_fenetre_essais.sh).
#   wine_essais_preparer FOLDER   refuses to go on outside a network namespace of its own; makes
#       FOLDER anew, with a private 64-bit Wine prefix in it (no Mono, Gecko or menu entries,
#       WINEDEBUG=-all), a home of its own, no display, and no proxy or sending setting from
#       the caller; loads simulateurs.sh and arms a trap that stops the simulated devices, the
#       processes listed in `pids` and this prefix's wineserver; boots the prefix.
#   chemin_windows PATH   the same file seen from Windows (Wine's Z: drive)
# and what every test script has (essais_communs.sh: ok, ko, bilan, the HTTPS service, the screen).

# shellcheck source=scripts/essais_communs.sh
. "$(dirname "${BASH_SOURCE[0]}")/essais_communs.sh"

wine_essais_preparer() {
  local dossier="$1" racine
  racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  exiger_espace_isole
  rm -rf "$dossier"
  mkdir -p "$dossier"
  export WINEPREFIX="$dossier/wine" WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export HOME="$dossier/maison" LC_ALL=C.UTF-8
  unset DISPLAY WAYLAND_DISPLAY XDG_DESKTOP_DIR
  mkdir -p "$HOME"
  local v
  for v in https_proxy HTTPS_PROXY all_proxy ALL_PROXY NUBRO_URL NUBRO_JETON; do unset "$v"; done
  # shellcheck source=scripts/simulateurs.sh
  . "$racine/scripts/simulateurs.sh"
  pids=()
  trap wine_essais_arreter EXIT
  echo "-- Préfixe Wine"
  wine wineboot --init >"$dossier/wineboot.log" 2>&1
}

wine_essais_arreter() {
  arreter_simulateurs
  arreter_processus "${pids[@]}"
  # This run's own prefix only.
  wineserver -k 2>/dev/null || true
}

chemin_windows() { local p="$1"; echo "Z:${p//\//\\}"; }
