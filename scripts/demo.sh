#!/usr/bin/env bash
# Demo: builds the console tool, serves three simulated devices with snmpsim on loopback
# addresses (a Canon colour copier, a monochrome printer of another maker, a router), reads
# them with releve_snmp and shows where the result file went. Needs no input; run it as root
# or with sudo rights (the dependencies come from apt). Nothing is sent beyond 127.0.0.0/8.
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"

port=16161
appareils=(
  "127.0.0.11 canon_couleur.snmprec"
  "127.0.0.12 imprimante_mono.snmprec"
  "127.0.0.13 routeur.snmprec"
)
sortie="$racine/resultats_demo"

echo "== Dépendances"
"$racine/scripts/installer_dependances.sh"

echo "== Compilation (release)"
cmake --preset release -DRELEVE_TESTS=OFF
cmake --build "$racine/build/release" --target releve_snmp -j 2
binaire="$racine/build/release/releve_snmp/releve_snmp"

pids=()
dossiers=()
verrous=()
arreter() {
  local pid i
  # Each simulator is stopped by the process id saved when it started: SIGTERM, then SIGKILL
  # for one that is still there after five seconds.
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for i in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for d in "${dossiers[@]}"; do
    rm -rf "$d"
  done
}
trap arreter EXIT

echo "== Démarrage des appareils simulés"
for a in "${appareils[@]}"; do
  read -r ip fichier <<<"$a"
  # The test tools lock the same file for the same address, so the demo and a test run never
  # serve 127.0.0.x:port at once; the lock goes with this shell.
  exec {verrou}>"${TMPDIR:-/tmp}/releve_simulateur_${ip}_${port}.verrou"
  if ! flock -w 120 "$verrou"; then
    echo "L'adresse $ip:$port reste occupée par une autre exécution." >&2
    exit 1
  fi
  verrous+=("$verrou")
  if [ -n "$(ss -Hlun "src $ip:$port" 2>/dev/null)" ]; then
    echo "L'adresse $ip:$port est déjà prise par un autre programme." >&2
    exit 1
  fi
  d="$(mktemp -d "${TMPDIR:-/tmp}/releve_demo_XXXXXX")"
  dossiers+=("$d")
  # snmpsimd drops to nobody before it reads its data and writes its index.
  chmod 755 "$d"
  mkdir "$d/donnees" "$d/cache"
  chmod 777 "$d/cache"
  cp "$racine/tests/donnees/$fichier" "$d/donnees/public.snmprec"
  chmod 644 "$d/donnees/public.snmprec"
  utilisateur=()
  if [ "$(id -u)" -eq 0 ]; then utilisateur=(--process-user=nobody --process-group=nogroup); fi
  # The subshell execs snmpsimd (same process id) after closing the lock files, so that only
  # this script holds the locks.
  (
    for f in "${verrous[@]}"; do exec {f}>&-; done
    exec snmpsimd --data-dir="$d/donnees" --cache-dir="$d/cache" --agent-udpv4-endpoint="$ip:$port" \
      "${utilisateur[@]}" --logging-method=null </dev/null >"$d/snmpsimd.log" 2>&1
  ) &
  pids+=("$!")
done

for n in "${!appareils[@]}"; do
  read -r ip fichier <<<"${appareils[$n]}"
  pid="${pids[$n]}"
  pret=0
  for i in $(seq 40); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "snmpsimd s'est arrêté au lieu de servir $ip:$port :" >&2
      cat "${dossiers[$n]}/snmpsimd.log" >&2
      exit 1
    fi
    if snmpget -v2c -c public -t 1 -r 0 "$ip:$port" 1.3.6.1.2.1.1.1.0 >/dev/null 2>&1; then
      pret=1
      break
    fi
    sleep 0.5
  done
  if [ "$pret" -ne 1 ]; then
    echo "snmpsimd ne répond pas sur $ip:$port." >&2
    exit 1
  fi
  echo "  $ip:$port  $fichier  (processus $pid)"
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
