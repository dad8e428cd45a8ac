#!/usr/bin/env bash
# Demo: builds the console tool, serves three simulated devices with snmpsim on loopback
# addresses (a Canon colour copier, a monochrome HP printer whose summary shows the maker's
# counters, a router), reads them with releve_snmp and shows where the result file went; then,
# in a network namespace of its own, uploads the reading into NUBRO's reception service started
# on loopback (demo_reception.sh) and shows what it kept. Needs no input; run it as root or with
# sudo rights (the dependencies come from apt, the namespace from unshare). Nothing is sent
# beyond 127.0.0.0/8.
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"

port=16161
appareils=(
  "127.0.0.11 canon_couleur.snmprec"
  "127.0.0.12 imprimante_hp.snmprec"
  "127.0.0.13 routeur.snmprec"
)
sortie="$racine/resultats_demo"

echo "== Dépendances"
"$racine/scripts/installer_dependances.sh"

echo "== Compilation (release)"
cmake --preset release -DRELEVE_TESTS=OFF
cmake --build "$racine/build/release" --target releve_snmp nubro_reception -j 2
binaire="$racine/build/release/releve_snmp/releve_snmp"

# shellcheck source=scripts/simulateurs.sh
. "$racine/scripts/simulateurs.sh"
trap arreter_simulateurs EXIT

echo "== Démarrage des appareils simulés"
for a in "${appareils[@]}"; do
  read -r ip fichier <<<"$a"
  demarrer_simulateur "$ip" "$port" "$fichier" verrou
done
for n in "${!appareils[@]}"; do
  read -r ip fichier <<<"${appareils[$n]}"
  attendre_simulateur "$n"
  echo "  $ip:$port  $fichier  (processus ${simulateurs_pids[$n]})"
done

echo "== Relevé"
mkdir -p "$sortie"
debut="$(date +%s)"
"$binaire" 127.0.0.11 127.0.0.12 127.0.0.13 --port "$port" --dossier "$sortie"

fichier="$(find "$sortie" -maxdepth 1 -name 'releve_*.json' -newermt "@$((debut - 1))" -printf '%T@ %p\n' \
  | sort -n | tail -n 1 | cut -d' ' -f2-)"
echo
if [ -n "$fichier" ]; then
  echo "== Fichier de la démo : $fichier"
else
  echo "Aucun fichier de résultat n'a été écrit dans $sortie." >&2
  exit 1
fi

echo
echo "== Envoi au service de réception de NUBRO (espace réseau à part)"
sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
$sudo_cmd sh "$racine/scripts/espace_reseau.sh" bash "$racine/scripts/demo_reception.sh" "$binaire" "$racine/build/release/nubro_reception/nubro_reception"
