#!/usr/bin/env bash
# The demo's second half, run by demo.sh inside a network namespace of its own (only loopback
# exists there): the same simulated devices, NUBRO's reception service on 127.0.0.1 over HTTPS
# with a certificate authority made for this run, a customer created by the service's own
# command, and the console's unattended run uploading its reading into it; then what the
# service kept for each machine.
#   demo_reception.sh RELEVE_SNMP NUBRO_RECEPTION
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
releve="$1"
reception="$2"
port=16161
travail="$(mktemp -d "${TMPDIR:-/tmp}/demo_reception_XXXXXX")"
service_pid=""

# shellcheck source=scripts/simulateurs.sh
. "$racine/scripts/simulateurs.sh"
# shellcheck source=scripts/essais_communs.sh
. "$racine/scripts/essais_communs.sh"
exiger_espace_isole
fin() {
  if [ -n "$service_pid" ]; then arreter_processus "$service_pid"; fi
  arreter_simulateurs
  rm -rf "$travail"
}
trap fin EXIT

for a in "127.0.0.11 canon_couleur.snmprec" "127.0.0.12 imprimante_hp.snmprec" "127.0.0.13 routeur.snmprec"; do
  read -r ip fichier <<<"$a"
  demarrer_simulateur "$ip" "$port" "$fichier"
done
for n in 0 1 2; do attendre_simulateur "$n"; done

echo "== Service de réception (HTTPS sur 127.0.0.1, autorité de certification de la démo)"
sh "$racine/tests/envoi/autorite_essai.sh" "$travail/ac"
"$reception" --donnees "$travail/donnees" --ecoute 127.0.0.1:8443 \
  --certificat "$travail/ac/serveur.pem" --cle "$travail/ac/serveur.key" 2>"$travail/service.log" &
service_pid=$!
for _ in $(seq 1 100); do
  grep -q "à l'écoute" "$travail/service.log" 2>/dev/null && break
  sleep 0.1
done
grep "à l'écoute" "$travail/service.log"

echo "== Client créé par le service ; sa configuration d'envoi est posée à côté du programme"
mkdir -p "$travail/programme"
cp "$releve" "$travail/programme/releve_snmp"
cp "$travail/ac/ac.pem" "$travail/programme/racines_nubro.pem"
"$reception" --donnees "$travail/donnees" --creer-client "Atelier de démonstration" \
  --url https://127.0.0.1:8443/api/releve --config "$travail/programme/config_envoi.json" | sed 's/jeton [0-9a-f]\{48\}/jeton (masqué dans la démo)/'
python3 - "$travail/programme/config_envoi.json" <<'FIN'
import json, sys
chemin = sys.argv[1]
c = json.load(open(chemin, encoding="utf-8"))
c["PLAGES"] = ["127.0.0.11-127.0.0.13"]
open(chemin, "w", encoding="utf-8").write(json.dumps(c, ensure_ascii=False, indent=2))
FIN

echo "== Relevé automatique, envoyé au service"
XDG_STATE_HOME="$travail/etat" HOME="$travail" "$travail/programme/releve_snmp" --automatique --port "$port"

echo "== Ce que le service a gardé"
"$reception" --donnees "$travail/donnees" --lister-clients
sqlite3 -header -column "$travail/donnees/reception.sqlite3" \
  "SELECT m.marque, m.modele, m.numero_serie, r.total, r.noir_et_blanc, r.couleur, r.grand_format
     FROM releves r JOIN machines m ON m.id = r.machine_id ORDER BY r.ip"
echo "== Export de facturation du bureau (un compte du personnel créé pour la démo, connecté par curl)"
head -c 18 /dev/urandom | base64 | tr -d '\n' >"$travail/mot_de_passe"
chmod 600 "$travail/mot_de_passe"
"$reception" --donnees "$travail/donnees" --compte demo --mot-de-passe-fichier "$travail/mot_de_passe" >/dev/null
navigateur=(curl -sS --fail --cacert "$travail/ac/ac.pem" -b "$travail/cookies" -c "$travail/cookies")
jeton="$("${navigateur[@]}" https://127.0.0.1:8443/bureau/connexion | sed -n 's/.*name="jeton" value="\([^"]*\)".*/\1/p')"
"${navigateur[@]}" -o /dev/null --data-urlencode "jeton=$jeton" --data-urlencode "nom=demo" \
  --data-urlencode "mot_de_passe@$travail/mot_de_passe" https://127.0.0.1:8443/bureau/connexion
"${navigateur[@]}" "https://127.0.0.1:8443/bureau/facturation.csv?debut=$(date -d yesterday +%F)&fin=$(date -d tomorrow +%F)" |
  tee "$travail/facturation.csv"
echo

echo "== Journal du service"
cat "$travail/service.log"
