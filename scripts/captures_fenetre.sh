#!/usr/bin/env bash
# Screenshots of the window program for the README (docs/fenetre_*.png): the real window under
# Xvfb, driven with xdotool as a customer would, captured with `import -window root`. Runs
# inside a network namespace of its own, against two simulated devices (snmpsim) on loopback
# and the loopback HTTPS reception service of the tests: nothing leaves this machine.
#
#   scripts/captures_fenetre.sh [PROGRAMME]
#
# PROGRAMME: a built nubro_zidoviz_gui (by default the release build, made here). Needs root
# or sudo rights for apt (the packages of installer_dependances.sh).
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"

if [ -z "${CAPTURES_DANS_L_ESPACE:-}" ]; then
  "$racine/scripts/installer_dependances.sh"
  programme="${1:-}"
  if [ -z "$programme" ]; then
    cmake --preset release -DRELEVE_TESTS=OFF -DRELEVE_GUI=ON
    cmake --build "$racine/build/release" --target nubro_zidoviz_gui -j 2
    programme="$racine/build/release/nubro_zidoviz_gui/nubro_zidoviz_gui"
  fi
  export CAPTURES_DANS_L_ESPACE=1
  exec sh "$racine/scripts/espace_reseau.sh" bash "$0" "$(realpath "$programme")"
fi

# From here on: inside the namespace, where loopback is the only interface.
programme="$1"
port=16161
travail="$(mktemp -d "${TMPDIR:-/tmp}/captures_fenetre_XXXXXX")"
chmod 755 "$travail"
# shellcheck source=scripts/simulateurs.sh
. "$racine/scripts/simulateurs.sh"
# shellcheck source=scripts/essais_communs.sh
. "$racine/scripts/essais_communs.sh"
pids=()
arreter() {
  arreter_simulateurs
  arreter_processus "${pids[@]}"
  rm -rf "$travail"
}
trap arreter EXIT

echo "== Appareils simulés"
demarrer_simulateur 127.0.72.11 "$port" canon_couleur.snmprec
demarrer_simulateur 127.0.72.12 "$port" imprimante_mono.snmprec
for n in 0 1; do attendre_simulateur "$n"; done

echo "== Service de réception (HTTPS, boucle locale)"
certs="$travail/certificats"
mkdir -p "$certs"
"$racine/tests/envoi/autorite_essai.sh" "$certs"
demarrer_service_https "$certs" "$travail/service"
url="https://127.0.0.1:$(cat "$travail/service/port")/api/releve"

# The program as delivered: its sending configuration and its root certificates beside it.
mkdir -p "$travail/programme" "$travail/maison/Desktop" "$travail/execution"
chmod 700 "$travail/execution"
cp "$programme" "$travail/programme/nubro_zidoviz_gui"
cp "$certs/ac.pem" "$travail/programme/racines_nubro.pem"
printf '{"URL_RECEPTION": "%s", "JETON": "jeton-de-demonstration"}\n' "$url" >"$travail/programme/config_envoi.json"

echo "== Écran virtuel"
demarrer_ecran :77 600x640x24 "$travail"

capture() {
  import -window root "$racine/docs/$1"
  echo "  docs/$1"
}

echo "== Fenêtre"
mkdir -p "$racine/docs"
HOME="$travail/maison" XDG_RUNTIME_DIR="$travail/execution" \
  "$travail/programme/nubro_zidoviz_gui" --plage 127.0.72.10-127.0.72.13 --port "$port" \
  >"$travail/fenetre.log" 2>&1 &
fenetre_pid=$!
fenetre="$(xdotool search --sync --onlyvisible --name '^Nubro Zidoviz$' | head -n 1)"
xdotool windowmove "$fenetre" 20 20
sleep 1
capture fenetre_prete.png

# The customer types the company's name and presses Return.
xdotool type --delay 40 "Cabinet Martin & Fils"
xdotool key Return
sleep 1.2
capture fenetre_en_cours.png
# The hidden detail pane, with the console text of the run so far.
xdotool key ctrl+shift+d
sleep 1.5
capture fenetre_en_cours_detail.png
xdotool key ctrl+shift+d

# The outcome comes with its message box, a second window of the same title.
for i in $(seq 120); do
  [ "$(xdotool search --onlyvisible --name '^Nubro Zidoviz$' | wc -l)" -ge 2 ] && break
  sleep 0.5
done
sleep 0.5
capture fenetre_terminee_message.png
xdotool key Return
sleep 0.5
capture fenetre_terminee.png
xdotool windowactivate --sync "$fenetre" key alt+F4 || xdotool windowclose "$fenetre"
statut=0
wait "$fenetre_pid" || statut=$?
echo "== Fenêtre fermée, statut $statut ; envois reçus : $(ls "$travail/service" | grep -c '\.corps$' || true)"
[ "$statut" -eq 0 ]
