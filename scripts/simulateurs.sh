# shellcheck shell=bash
# Simulated devices for the scripts (sourced by demo.sh and windows_essais.sh): one snmpsimd per
# device, each with its own data and cache folders and its own 127.0.0.x address on a shared
# port, serving one of the project's recordings as community "public". Stopped by the process
# ids saved when they started, never by name.
#
#   demarrer_simulateur IP PORT RECORDING [verrou]   starts one (does not wait for it); with
#       "verrou", first takes the lock the test tools take for the same address, so that a test
#       run and this script never serve IP:PORT at once (not needed in a network namespace of
#       one's own). Its process id is appended to simulateurs_pids.
#   attendre_simulateur N   waits until the Nth one started answers (index in simulateurs_pids);
#       on failure prints why and returns 1.
#   arreter_processus PID...   SIGTERM, then SIGKILL for one still there after five seconds.
#   arreter_simulateurs   stops them so; removes the folders and releases the locks.
# Needs the caller's `set -euo pipefail` and a trap that calls arreter_simulateurs.

simulateurs_pids=()
simulateurs_adresses=()
simulateurs_dossiers=()
simulateurs_verrous=()

demarrer_simulateur() {
  local ip="$1" port="$2" enregistrement="$3" racine d verrou
  racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  if [ "${4:-}" = verrou ]; then
    exec {verrou}>"${TMPDIR:-/tmp}/releve_simulateur_${ip}_${port}.verrou"
    if ! flock -w 120 "$verrou"; then
      echo "L'adresse $ip:$port reste occupée par une autre exécution." >&2
      return 1
    fi
    simulateurs_verrous+=("$verrou")
    if [ -n "$(ss -Hlun "src $ip:$port" 2>/dev/null)" ]; then
      echo "L'adresse $ip:$port est déjà prise par un autre programme." >&2
      return 1
    fi
  fi
  d="$(mktemp -d "${TMPDIR:-/tmp}/releve_simulateur_XXXXXX")"
  simulateurs_dossiers+=("$d")
  # snmpsimd drops to nobody before it reads its data and writes its index.
  chmod 755 "$d"
  mkdir "$d/donnees" "$d/cache"
  chmod 777 "$d/cache"
  cp "$racine/tests/donnees/$enregistrement" "$d/donnees/public.snmprec"
  chmod 644 "$d/donnees/public.snmprec"
  local utilisateur=()
  if [ "$(id -u)" -eq 0 ]; then utilisateur=(--process-user=nobody --process-group=nogroup); fi
  # The subshell execs snmpsimd (same process id) after closing the lock files, so that only
  # this shell holds the locks.
  (
    for f in "${simulateurs_verrous[@]}"; do exec {f}>&-; done
    exec snmpsimd --data-dir="$d/donnees" --cache-dir="$d/cache" --agent-udpv4-endpoint="$ip:$port" \
      "${utilisateur[@]}" --logging-method=null </dev/null >"$d/snmpsimd.log" 2>&1
  ) &
  simulateurs_pids+=("$!")
  simulateurs_adresses+=("$ip:$port")
}

attendre_simulateur() {
  local n="$1" i
  local pid="${simulateurs_pids[$n]}" adresse="${simulateurs_adresses[$n]}" d="${simulateurs_dossiers[$n]}"
  for i in $(seq 40); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "snmpsimd s'est arrêté au lieu de servir $adresse :" >&2
      cat "$d/snmpsimd.log" >&2
      return 1
    fi
    if snmpget -v2c -c public -t 1 -r 0 "$adresse" 1.3.6.1.2.1.1.1.0 >/dev/null 2>&1; then return 0; fi
    sleep 0.5
  done
  echo "snmpsimd ne répond pas sur $adresse." >&2
  cat "$d/snmpsimd.log" >&2
  return 1
}

arreter_processus() {  # arreter_processus PID...
  local pid i
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    for i in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

arreter_simulateurs() {
  local d verrou
  arreter_processus "${simulateurs_pids[@]}"
  for d in "${simulateurs_dossiers[@]}"; do rm -rf "$d"; done
  for verrou in "${simulateurs_verrous[@]}"; do exec {verrou}>&-; done
  simulateurs_pids=() simulateurs_adresses=() simulateurs_dossiers=() simulateurs_verrous=()
}
