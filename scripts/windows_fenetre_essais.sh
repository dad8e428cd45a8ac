#!/usr/bin/env bash
# The window program for Windows under Wine, started by scripts/windows.sh inside a network
# namespace of its own (only loopback there):
#   windows_fenetre_essais.sh ARCHIVE TEST_FOLDER
# 1. The window's Qt Test program (TEST_FOLDER: a copy of the package with tests_fenetre.exe and
#    the offscreen platform) on the offscreen platform, against a simulated copier and the
#    loopback HTTPS reception service that this side starts, the same cases as on Linux.
# 2. The package unpacked as a customer would, into a fresh Wine prefix under a folder with an
#    accented name; the window started under Xvfb with its `windows` platform and driven by
#    keyboard with xdotool: the name typed with accents and blanks around it, the upload
#    checked at the service, the outcome box closed, the window closed (status 0); then
#    --autotest (0 by itself) and --port abc (2). Screenshots of the three states go to the
#    work folder, and into docs/ when CAPTURES_DOCS=1 (`CAPTURES_DOCS=1 scripts/windows.sh`).
#
# Known under Wine 8, and handled here: variables whose names start with QT_ do not reach a
# Windows process (they go through `cmd /c set`, the platform through -platform); Qt Test's own
# output is lost when redirected (it writes a file with -o).
set -euo pipefail

archive="$1"
essai="$2"
racine="$(cd "$(dirname "$0")/.." && pwd)"
port=16161

travail="$racine/build/windows/essais_fenetre"
# shellcheck source=scripts/wine_essais.sh
. "$racine/scripts/wine_essais.sh"
wine_essais_preparer "$travail"

echo "-- Appareils simulés et service de réception"
demarrer_simulateur 127.0.71.11 "$port" canon_couleur.snmprec
demarrer_simulateur 127.0.0.11 "$port" canon_couleur.snmprec
demarrer_simulateur 127.0.0.12 "$port" imprimante_hp.snmprec
demarrer_simulateur 127.0.0.13 "$port" routeur.snmprec
for n in 0 1 2 3; do attendre_simulateur "$n"; done
certificats="$travail/certificats"
"$racine/tests/envoi/autorite_essai.sh" "$certificats"
# demarrer_service FOLDER: a reception service recording into FOLDER; waits for its port.
demarrer_service() { demarrer_service_https "$certificats" "$1"; }

echo "-- Programme de test de la fenêtre (plateforme offscreen)"
polices="$(chemin_windows /usr/share/fonts/truetype/dejavu)"
# essais_qt NAME [ENV=VALUE...] -- [ARGS...]: tests_fenetre.exe with its own service folder.
essais_qt() {
  local nom="$1" service="$travail/service_$1"
  shift
  local env=()
  while [ "$1" != "--" ]; do env+=("$1"); shift; done
  shift
  demarrer_service "$service"
  local resultat="$travail/$nom.txt" statut=0
  env "${env[@]}" RELEVE_ESSAI_SERVICE="$(chemin_windows "$service")" RELEVE_ESSAI_AC="$(chemin_windows "$certificats/ac.pem")" \
    wine cmd /c "set QT_QPA_FONTDIR=$polices&& $(chemin_windows "$essai/tests_fenetre.exe") -platform offscreen -o $(chemin_windows "$resultat"),txt $*" \
    >"$travail/$nom.log" 2>&1 || statut=$?
  if [ "$statut" -eq 0 ] && grep -q '^Totals: [0-9]* passed, 0 failed' "$resultat"; then
    ok "tests_fenetre.exe $nom : $(sed -n 's/^Totals: //p' "$resultat")"
  else
    ko "tests_fenetre.exe $nom : statut $statut"
    cat "$resultat" "$travail/$nom.log" >&2 2>/dev/null || true
  fi
}
essais_qt envoi --
essais_qt sans_envoi RELEVE_ESSAI_ENVOI=aucun -- envoiNonConfigure

echo "-- Paquet déballé dans « C:\\Relevé NUBRO »"
programme="$WINEPREFIX/drive_c/Relevé NUBRO"
mkdir -p "$programme"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$archive" "$programme"
service="$travail/service_fenetre"
demarrer_service "$service"
jeton="0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e"
printf '{"URL_RECEPTION": "https://localhost:%s/api/releve", "JETON": "%s"}\n' "$(cat "$service/port")" "$jeton" \
  >"$programme/config_envoi.json"
cp "$certificats/ac.pem" "$programme/racines_nubro.pem"
gui="$programme/nubro_zidoviz_gui.exe"

echo "-- Écran virtuel"
demarrer_ecran :78 640x700x24 "$travail"
captures="$travail/captures"
mkdir -p "$captures"
capture() {
  import -window root "$captures/$1"
  if [ "${CAPTURES_DOCS:-}" = 1 ]; then cp "$captures/$1" "$racine/docs/$1"; fi
}
# fenetres: how many visible windows bear the program's title.
fenetres() { xdotool search --onlyvisible --name '^Nubro Zidoviz$' 2>/dev/null | wc -l; }
attendre_fenetres() {  # attendre_fenetres N TENTHS
  local i
  for i in $(seq "$2"); do
    [ "$(fenetres)" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

echo "-- La fenêtre, menée au clavier"
wine "$gui" --plage 127.0.0.10-127.0.0.14 --port "$port" >"$travail/fenetre.log" 2>&1 &
fenetre_pid=$!
if attendre_fenetres 1 600; then
  fenetre="$(xdotool search --onlyvisible --name '^Nubro Zidoviz$' | head -n 1)"
  xdotool windowmove "$fenetre" 20 20
  sleep 1.5
  capture fenetre_windows_prete.png
  # The name, accents and blanks around it, typed key by key as a customer would. One kind of
  # accented letter only: for letters its keymap lacks, xdotool remaps one spare key on the fly,
  # and Wine 8 keeps giving the first letter it saw on that key (the window's Qt Test types a
  # name with several, through Qt's own key events).
  xdotool windowactivate --sync "$fenetre" 2>/dev/null || true
  # The first press of a key remapped on the fly can arrive before Wine has read the new keymap
  # (seen on a loaded machine: "Sociét Générale"): one "é" typed and erased first.
  xdotool type --delay 60 "é"
  sleep 0.5
  xdotool key BackSpace
  sleep 0.3
  xdotool type --delay 60 "  Société Générale  "
  xdotool key Return
  sleep 1.5
  capture fenetre_windows_en_cours.png
  # The outcome comes with its message box, a second window of the same title.
  if attendre_fenetres 2 900; then
    sleep 0.5
    capture fenetre_windows_terminee_message.png
    xdotool key Return
    sleep 0.8
    capture fenetre_windows_terminee.png
  else
    ko "aucune boîte de fin"
    capture fenetre_windows_sans_fin.png
  fi
  xdotool windowactivate --sync "$fenetre" key alt+F4 2>/dev/null || true
else
  ko "la fenêtre ne s'ouvre pas"
  cat "$travail/fenetre.log" >&2
fi
statut=0
for i in $(seq 300); do kill -0 "$fenetre_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$fenetre_pid" 2>/dev/null; then
  ko "la fenêtre fermée, le programme ne finit pas"
  kill -KILL "$fenetre_pid"
fi
wait "$fenetre_pid" || statut=$?
if [ "$statut" -eq 0 ]; then ok "fenêtre fermée : statut 0"; else ko "fenêtre fermée : statut $statut"; fi
if [ -f "$service/requete_1.corps" ] && python3 - "$service/requete_1.corps" <<'PY'
import json, sys
doc = json.loads(open(sys.argv[1], "rb").read().decode("utf-8"))
assert doc["societe"] == "Société Générale", "société : %r" % doc["societe"]
assert doc["plage"] == "127.0.0.10-127.0.0.14", doc["plage"]
assert doc["systeme"].startswith("Windows-"), doc["systeme"]
assert [m["ip"] for m in doc["machines"]] == ["127.0.0.11", "127.0.0.12", "127.0.0.13"]
PY
then
  ok "relevé reçu par le service, nom tapé au clavier avec ses accents, sans les blancs autour"
else
  ko "relevé reçu par le service"
  cat "$travail/fenetre.log" "$service.log" >&2
fi
if [ "$(find "$service" -name 'requete_*.corps' | wc -l)" -eq 1 ]; then ok "un seul envoi"
else ko "$(find "$service" -name 'requete_*.corps' | wc -l) envois"; fi

echo "-- Options du programme"
statut=0
timeout 60 wine "$gui" --autotest --plage 127.0.0.40/32 >"$travail/autotest.log" 2>&1 || statut=$?
if [ "$statut" -eq 0 ]; then ok "--autotest : statut 0"; else ko "--autotest : statut $statut"; fi
statut=0
timeout 60 wine "$gui" --port abc >"$travail/port.log" 2>&1 || statut=$?
if [ "$statut" -eq 2 ]; then ok "--port abc : statut 2"; else ko "--port abc : statut $statut"; fi

bilan
