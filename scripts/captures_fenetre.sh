#!/usr/bin/env bash
# Screenshots of the window program for the README (docs/fenetre_*.png): the real window under
# Xvfb, driven with xdotool as a customer would, captured with `import -window root`. Runs
# inside a network namespace of its own, against two simulated devices (snmpsim) on loopback
# and the loopback HTTPS reception service of the tests: nothing leaves this machine.
#
#   scripts/captures_fenetre.sh [PROGRAMME]
#
# PROGRAMME: a built nubro_zidoviz_gui (by default the release build, made here). Needs root
# or sudo rights for apt (Xvfb, xdotool, imagemagick and a small window manager are needed by
# this script only).
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"

if [ -z "${CAPTURES_DANS_L_ESPACE:-}" ]; then
  paquets=(xvfb xauth x11-utils xdotool imagemagick openbox snmpsim snmp openssl python3)
  manquants=()
  for p in "${paquets[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || manquants+=("$p"); done
  if [ ${#manquants[@]} -gt 0 ]; then
    sudo_cmd=""; [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${manquants[@]}"
  fi
  programme="${1:-}"
  if [ -z "$programme" ]; then
    "$racine/scripts/installer_dependances.sh"
    cmake --preset release -DRELEVE_TESTS=OFF -DRELEVE_GUI=ON
    cmake --build "$racine/build/release" --target nubro_zidoviz_gui -j 2
    programme="$racine/build/release/nubro_zidoviz_gui/nubro_zidoviz_gui"
  fi
  export CAPTURES_DANS_L_ESPACE=1
  exec sh "$racine/tests/modes/dans_un_espace_reseau.sh" bash "$0" "$(realpath "$programme")"
fi

# From here on: inside the namespace, where loopback is the only interface.
programme="$1"
port=16161
travail="$(mktemp -d "${TMPDIR:-/tmp}/captures_fenetre_XXXXXX")"
chmod 755 "$travail"
pids=()
arreter() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$travail"
}
trap arreter EXIT

echo "== Appareils simulés"
utilisateur=()
if [ "$(id -u)" -eq 0 ]; then utilisateur=(--process-user=nobody --process-group=nogroup); fi
for a in "127.0.72.11 canon_couleur.snmprec" "127.0.72.12 imprimante_mono.snmprec"; do
  read -r ip fichier <<<"$a"
  d="$travail/agent_$ip"
  mkdir -p "$d/donnees" "$d/cache"
  chmod 755 "$d" "$d/donnees"
  chmod 777 "$d/cache"
  cp "$racine/tests/donnees/$fichier" "$d/donnees/public.snmprec"
  chmod 644 "$d/donnees/public.snmprec"
  snmpsimd --data-dir="$d/donnees" --cache-dir="$d/cache" --agent-udpv4-endpoint="$ip:$port" \
    "${utilisateur[@]}" --logging-method=null </dev/null >"$d/journal" 2>&1 &
  pids+=("$!")
  for i in $(seq 40); do
    snmpget -v2c -c public -t 1 -r 0 "$ip:$port" 1.3.6.1.2.1.1.1.0 >/dev/null 2>&1 && break
    [ "$i" -eq 40 ] && { echo "snmpsimd ne répond pas sur $ip" >&2; exit 1; }
    sleep 0.5
  done
done

echo "== Service de réception (HTTPS, boucle locale)"
certs="$travail/certificats"
mkdir -p "$certs" "$travail/service"
ssl() { openssl "$@" >>"$certs/openssl.log" 2>&1; }
ssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Captures" \
  -keyout "$certs/ac.key" -out "$certs/ac.pem" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
for nom in serveur autre_nom; do
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$certs/$nom.ext"
  ssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$nom" \
    -keyout "$certs/$nom.key" -out "$certs/$nom.csr"
  ssl x509 -req -days 2 -in "$certs/$nom.csr" -CA "$certs/ac.pem" -CAkey "$certs/ac.key" -CAcreateserial \
    -extfile "$certs/$nom.ext" -out "$certs/$nom.pem"
done
python3 "$racine/tests/envoi/serveur_https.py" "$certs" "$travail/service" &
pids+=("$!")
for i in $(seq 100); do [ -f "$travail/service/port" ] && break; sleep 0.1; done
url="https://127.0.0.1:$(cat "$travail/service/port")/api/releve"

# The program as delivered: its sending configuration and its root certificates beside it.
mkdir -p "$travail/programme" "$travail/maison/Desktop" "$travail/execution"
chmod 700 "$travail/execution"
cp "$programme" "$travail/programme/nubro_zidoviz_gui"
cp "$certs/ac.pem" "$travail/programme/racines_nubro.pem"
printf '{"URL_RECEPTION": "%s", "JETON": "jeton-de-demonstration"}\n' "$url" >"$travail/programme/config_envoi.json"

echo "== Écran virtuel"
export DISPLAY=:77
Xvfb "$DISPLAY" -screen 0 600x640x24 -nolisten tcp >"$travail/xvfb.log" 2>&1 &
pids+=("$!")
for i in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$travail/openbox.log" 2>&1 &
pids+=("$!")
sleep 1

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
