# shellcheck shell=bash
# What the test, demo and bench scripts share (sourced); one way each:
#   version_projet   the version of project() in CMakeLists.txt (no build needed)
#   isoler COMMAND...   runs COMMAND in a network namespace of its own where loopback is the only
#       interface (scripts/espace_reseau.sh)
#   exiger_espace_isole   stops the script (status 2) unless loopback is its only interface
#   ok TEXT / ko TEXT   one success / one failure (counted in reussis / echecs); bilan prints
#       the counts and returns 1 when anything failed
#   demarrer_service_https CERTIFICATES FOLDER   the tests' HTTPS reception service
#       (tests/envoi/serveur_https.py), recording into FOLDER, its output in FOLDER.log; waits
#       for its port (then in FOLDER/port); its process id goes into `pids`
#   demarrer_ecran DISPLAY SIZE FOLDER   Xvfb on DISPLAY (exported), no TCP, with a small window
#       manager; logs in FOLDER; process ids into `pids`
# Callers own `pids` (an array) and stop it with arreter_processus (scripts/simulateurs.sh).

essais_racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

version_projet() {
  sed -n 's/^project(releve_snmp VERSION \([0-9.]*\).*/\1/p' "$essais_racine/CMakeLists.txt"
}

isoler() { sh "$essais_racine/scripts/espace_reseau.sh" "$@"; }

exiger_espace_isole() {
  if ip -o link show | awk -F': ' '{print $2}' | grep -qv '^lo$'; then
    echo "$(basename "$0") ne tourne que dans un espace réseau isolé (voir scripts/espace_reseau.sh)." >&2
    exit 2
  fi
}

echecs=0
reussis=0
ok() { echo "  ok : $1"; reussis=$((reussis + 1)); }
ko() {
  echo "  ÉCHEC : $1" >&2
  echecs=$((echecs + 1))
}
bilan() {
  echo "$reussis passed, $echecs failed"
  [ "$echecs" -eq 0 ]
}

demarrer_service_https() {
  local certificats="$1" dossier="$2" i
  mkdir -p "$dossier"
  python3 "$essais_racine/tests/envoi/serveur_https.py" "$certificats" "$dossier" >"$dossier.log" 2>&1 &
  pids+=("$!")
  for i in $(seq 100); do
    [ -s "$dossier/port" ] && return 0
    sleep 0.1
  done
  echo "le service de réception ne démarre pas :" >&2
  cat "$dossier.log" >&2
  return 1
}

demarrer_ecran() {
  local i
  export DISPLAY="$1"
  Xvfb "$DISPLAY" -screen 0 "$2" -nolisten tcp >"$3/xvfb.log" 2>&1 &
  pids+=("$!")
  for i in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >"$3/openbox.log" 2>&1 &
  pids+=("$!")
  sleep 1
}
