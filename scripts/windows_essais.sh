#!/usr/bin/env bash
# The Windows tests under Wine, started by scripts/windows.sh inside a network namespace of its
# own: Wine (its wineserver makes the sockets), the simulated devices and the HTTPS reception
# service all live there, where only loopback exists.
#   windows_essais.sh ARCHIVE LINUX_BINARY WINDOWS_BUILD
# The zip is unpacked as a technician would, into a fresh Wine prefix; each case compares the
# .exe with the Linux build where both should agree (line ends aside: CR LF on Windows).
set -euo pipefail

archive="$1"
linux="$2"
construction_windows="$3"
racine="$(cd "$(dirname "$0")/.." && pwd)"
port=16161

essais="$racine/build/windows/essais"
# shellcheck source=scripts/wine_essais.sh
. "$racine/scripts/wine_essais.sh"
wine_essais_preparer "$essais"

programme="$WINEPREFIX/drive_c/Relevé NUBRO"
mkdir -p "$programme"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$archive" "$programme"
exe="$programme/releve_snmp.exe"
bureau="$WINEPREFIX/drive_c/users/$(id -un)/Desktop"

echo "-- Programmes de test (CTest, sous Wine)"
# The build declares them and their emulator (tests/CMakeLists.txt); Wine uses this prefix.
ctest --test-dir "$construction_windows" --output-on-failure >"$essais/ctest.log" 2>&1 || true
lignes="$(grep -E 'Test +#[0-9]+: ' "$essais/ctest.log" || true)"
while read -r ligne; do
  [ -n "$ligne" ] || continue
  nom="$(sed -E 's/.*Test +#[0-9]+: ([^ ]+).*/\1/' <<<"$ligne")"
  if grep -q ' Passed ' <<<"$ligne"; then ok "$nom"; else ko "$nom"; fi
done <<<"$lignes"
if [ -z "$lignes" ] || ! grep -q '100% tests passed' "$essais/ctest.log"; then
  ko "programmes de test : voir ci-dessous"
  tail -n 60 "$essais/ctest.log" >&2
fi

echo "-- Appareils simulés"
demarrer_simulateur 127.0.0.11 "$port" canon_couleur.snmprec
demarrer_simulateur 127.0.0.12 "$port" imprimante_hp.snmprec
demarrer_simulateur 127.0.0.13 "$port" routeur.snmprec
for n in 0 1 2; do attendre_simulateur "$n"; done

# compare_fichiers LINUX WINDOWS: the same JSON document, the date aside; the Windows file in
# CR LF line ends with no line end after the final brace.
comparer_fichiers() {
  python3 - "$1" "$2" <<'EOF'
import re, sys
lin, win = (open(f, "rb").read() for f in sys.argv[1:3])
if win.replace(b"\r\n", b"").find(b"\n") >= 0 or win.count(b"\r") != win.count(b"\r\n"):
    sys.exit("le fichier Windows n'a pas partout des fins de ligne CR LF")
if win.endswith(b"\n"):
    sys.exit("le fichier Windows finit par une fin de ligne")
sans_date = lambda t: re.sub(rb'"date": "[0-9_-]+"', b'"date": "-"', t, count=1)
if sans_date(win.replace(b"\r\n", b"\n")) != sans_date(lin):
    sys.exit("contenus différents")
EOF
}
# The only file of a folder matching a pattern (the folder may be a link: Wine's Desktop is).
seul_fichier() {
  local f
  f="$(find -H "$1" -maxdepth 1 -name "$2")"
  if [ -z "$f" ] || [ "$(wc -l <<<"$f")" -ne 1 ]; then
    echo "un fichier $2 attendu dans $1, trouvé : ${f:-aucun}" >&2
    return 1
  fi
  echo "$f"
}
# The console text of the two builds, CR LF, the folder and the file's date shown aside.
sortie_comparable() {
  tr -d '\r' <"$1" | sed -e "s|$2|<DOSSIER>|g" -e 's#\(releve\|decouverte\)_[0-9_-]*\.json#\1_<DATE>.json#g' |
    sed 's|\\|/|g'
}
# comme_linux NAME PATTERN ARGS...: the Linux build and the .exe run with the same arguments,
# each writing into a folder of its own; then both write the same file (the only one matching
# PATTERN) and print the same text.
comme_linux() {
  local nom="$1" motif="$2" statut=0 lin win
  shift 2
  mkdir -p "$essais/${nom}_linux" "$essais/${nom}_windows"
  "$linux" "$@" --port "$port" --dossier "$essais/${nom}_linux" >"$essais/${nom}_linux.txt" 2>&1 || statut=$?
  if [ "$statut" -ne 0 ]; then
    ko "$nom : la version Linux finit par le statut $statut"
    cat "$essais/${nom}_linux.txt" >&2
    return
  fi
  wine "$exe" "$@" --port "$port" --dossier "$(chemin_windows "$essais/${nom}_windows")" \
    >"$essais/${nom}_windows.txt" 2>&1 || statut=$?
  if [ "$statut" -ne 0 ]; then
    ko "$nom : statut $statut"
    cat "$essais/${nom}_windows.txt" >&2
    return
  fi
  if lin="$(seul_fichier "$essais/${nom}_linux" "$motif")" && win="$(seul_fichier "$essais/${nom}_windows" "$motif")" &&
     comparer_fichiers "$lin" "$win"; then
    ok "$nom : fichier identique à celui de Linux"
  else
    ko "$nom : fichier"
  fi
  if diff <(sortie_comparable "$essais/${nom}_linux.txt" "$essais/${nom}_linux") \
          <(sortie_comparable "$essais/${nom}_windows.txt" "Z:.*${nom}_windows") >"$essais/$nom.diff"; then
    ok "$nom : texte affiché identique à celui de Linux"
  else
    ko "$nom : texte affiché"
    cat "$essais/$nom.diff" >&2
  fi
}

echo "-- Lecture directe des trois appareils"
comme_linux lecture 'releve_*.json' 127.0.0.11 127.0.0.12 127.0.0.13

echo "-- SNMPv3 : net-snmp (snmpd, un utilisateur SHA-256/AES) devant le copieur simulé"
# The passphrases are the test's own; the run must read the same brut as the Linux build.
v3="$essais/snmpd_v3"
mkdir -p "$v3/etat"
{
  echo "createUser essai_v3 SHA-256 phrase-auth-essai AES phrase-priv-essai"
  echo "rouser essai_v3 priv"
  for branche in .1.3.6.1.2.1.1 .1.3.6.1.2.1.25 .1.3.6.1.2.1.43 .1.3.6.1.4.1; do
    echo "proxy -v 2c -c public 127.0.0.11:$port $branche"
  done
} >"$v3/snmpd.conf"
/usr/sbin/snmpd -f -Lo -C -c "$v3/snmpd.conf" \
  -I snmpEngine,usmUser,usmStats,usmConf,vacm_vars,vacm_conf,snmp_mib,snmpMPDStats,proxy \
  --persistentDir="$v3/etat" "udp:127.0.0.21:$port" >"$v3/snmpd.log" 2>&1 &
pids+=("$!")
identifiants_v3=(-u essai_v3 -l authPriv -a SHA-256 -A phrase-auth-essai -x AES -X phrase-priv-essai)
for _ in $(seq 50); do
  snmpget -v3 "${identifiants_v3[@]}" -t 0.2 -r 0 "127.0.0.21:$port" 1.3.6.1.2.1.1.2.0 >/dev/null 2>&1 && break
  sleep 0.1
done
comme_linux v3 'releve_*.json' 127.0.0.21 --version 3 "${identifiants_v3[@]}"
if grep -rqF -e phrase-auth-essai -e phrase-priv-essai "$essais/v3_windows" "$essais/v3_windows.txt"; then
  ko "v3 : une phrase secrète apparaît dans la sortie ou le fichier"
else
  ok "v3 : aucune phrase secrète dans la sortie ni le fichier"
fi

echo "-- SNMPv3 : fichier de réglages, ses droits lus dans sa liste d'accès"
# Wine gives a file the access list of its Unix mode: 600 is the owner's alone, 644 lets everyone read.
reglages="$essais/v3.conf"
printf '%s\n' "utilisateur = essai_v3" "niveau = authPriv" "auth = SHA-256" "mot_de_passe_auth = phrase-auth-essai" \
  "chiffrement = AES" "mot_de_passe_chiffrement = phrase-priv-essai" >"$reglages"
chmod 600 "$reglages"
mkdir -p "$essais/v3_fichier"
statut=0
wine "$exe" 127.0.0.21 --port "$port" --version 3 --reglages-v3 "$(chemin_windows "$reglages")" \
  --dossier "$(chemin_windows "$essais/v3_fichier")" >"$essais/v3_fichier.txt" 2>&1 || statut=$?
if [ "$statut" -eq 0 ] && f="$(seul_fichier "$essais/v3_fichier" 'releve_*.json')" &&
   lin="$(seul_fichier "$essais/v3_linux" 'releve_*.json')" && comparer_fichiers "$lin" "$f"; then
  ok "v3 : fichier de réglages réservé à son propriétaire lu, même relevé"
else
  ko "v3 : fichier de réglages réservé à son propriétaire : statut $statut"
  cat "$essais/v3_fichier.txt" >&2
fi
chmod 644 "$reglages"
statut=0
wine "$exe" 127.0.0.21 --port "$port" --version 3 --reglages-v3 "$(chemin_windows "$reglages")" \
  --dossier "$(chemin_windows "$essais/v3_fichier")" >"$essais/v3_ouvert.txt" 2>&1 || statut=$?
if [ "$statut" -eq 2 ] && grep -qF "accessible à d'autres utilisateurs : refusé" "$essais/v3_ouvert.txt"; then
  ok "v3 : fichier de réglages lisible par tous refusé (statut 2)"
else
  ko "v3 : fichier de réglages lisible par tous : statut $statut"
  cat "$essais/v3_ouvert.txt" >&2
fi

echo "-- Dossier par défaut : resultats à côté du programme (chemin accentué)"
statut=0
wine "$exe" 127.0.0.12 --port "$port" >"$essais/lecture_defaut.txt" 2>&1 || statut=$?
if [ "$statut" -eq 0 ] && f="$(seul_fichier "$programme/resultats" 'releve_*.json')" &&
   grep -qF "Résultat complet (brut) enregistré dans : C:\\Relevé NUBRO\\resultats\\releve_" \
     "$essais/lecture_defaut.txt"; then
  ok "fichier brut dans C:\\Relevé NUBRO\\resultats"
else
  ko "dossier par défaut : statut $statut"
  cat "$essais/lecture_defaut.txt" >&2
fi

echo "-- Découverte d'une plage de bouclage"
comme_linux decouverte 'decouverte_*.json' -d 127.0.0.8/29

# verifier_document FILE_OR_BODY COMPANY: the client document names the company as typed and
# holds the three devices, the printers with their raw values.
verifier_document() {
  python3 - "$1" "$2" <<'EOF'
import json, sys
doc = json.loads(open(sys.argv[1], "rb").read().decode("utf-8"))
societe = sys.argv[2]
assert doc["societe"] == societe, "société : %r" % doc["societe"]
assert doc["plage"] == "127.0.0.10-127.0.0.14", doc["plage"]
assert doc["systeme"].startswith("Windows-"), doc["systeme"]
assert doc["pc"], "pc vide"
ips = [m["ip"] for m in doc["machines"]]
assert ips == ["127.0.0.11", "127.0.0.12", "127.0.0.13"], ips
assert "brut" in doc["machines"][0] and "brut" in doc["machines"][1]
assert "brut" not in doc["machines"][2]
EOF
}
societe="Société Générale d’Électricité – Agence Côte-d’Or"
# client OUTPUT: the client mode of the .exe; the company, the range and the final Enter typed.
client() { printf '%s\n127.0.0.10-127.0.0.14\n\n' "$societe" | wine "$exe" --port "$port" >"$1" 2>&1; }

echo "-- Mode client sans envoi configuré : fichier sur le Bureau"
statut=0
client "$essais/client_fichier.txt" || statut=$?
if [ "$statut" -ne 0 ]; then
  ko "mode client (fichier) : statut $statut"
  cat "$essais/client_fichier.txt" >&2
elif f="$(seul_fichier "$bureau" 'NUBRO_releve_*.json')"; then
  if verifier_document "$f" "$societe"; then ok "document enregistré sur le Bureau, société accentuée intacte"
  else ko "document enregistré"; fi
  if grep -q "^  C:\\\\users\\\\.*\\\\Desktop\\\\NUBRO_releve_" "$essais/client_fichier.txt"; then
    ok "chemin du fichier affiché"
  else
    ko "chemin du fichier affiché"
    cat "$essais/client_fichier.txt" >&2
  fi
  rm -f "$f"
else
  ko "aucun fichier sur le Bureau ($bureau)"
  cat "$essais/client_fichier.txt" >&2
fi

echo "-- Mode client avec envoi HTTPS (autorité de test en racines_nubro.pem)"
certificats="$essais/certificats"
mkdir -p "$certificats"
"$racine/tests/envoi/autorite_essai.sh" "$certificats"
service="$essais/service"
demarrer_service_https "$certificats" "$service"
jeton="5e0c1f0d9a7b4c2e8f6a1b3d5c7e9f0a2b4c6d8e0f1a3b5c"
printf '{"URL_RECEPTION": "https://localhost:%s/api/releve", "JETON": "%s"}\n' "$(cat "$service/port")" "$jeton" \
  >"$programme/config_envoi.json"
cp "$programme/racines_nubro.pem" "$essais/racines_livrees.pem"
cp "$certificats/ac.pem" "$programme/racines_nubro.pem"
statut=0
client "$essais/client_envoi.txt" || statut=$?
if [ "$statut" -eq 0 ] && grep -q "résultat transmis à NUBRO" "$essais/client_envoi.txt" &&
   [ -f "$service/requete_1.corps" ]; then
  if verifier_document "$service/requete_1.corps" "$societe" &&
     grep -q "^Authorization: Bearer $jeton"$'\r'"$" "$service/requete_1.entetes"; then
    ok "document transmis au service HTTPS, société accentuée intacte"
  else
    ko "document transmis"
  fi
  if [ -z "$(find -H "$bureau" -maxdepth 1 -name 'NUBRO_releve_*.json')" ]; then ok "rien sur le Bureau après l'envoi"
  else ko "un fichier sur le Bureau malgré l'envoi"; fi
else
  ko "mode client (envoi) : statut $statut"
  cat "$essais/client_envoi.txt" "$essais/service.log" >&2
fi

echo "-- Relevé automatique : service injoignable, puis de retour"
# The outbox in %LOCALAPPDATA%\NUBRO of the prefix's user.
boite="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/NUBRO/a_envoyer"
printf '{"URL_RECEPTION": "https://localhost:%s/api/releve", "JETON": "%s", "PLAGES": ["127.0.0.10-127.0.0.14"]}\n' \
  "$(cat "$service/port")" "$jeton" >"$programme/config_envoi.json"
avant="$(find "$service" -name 'requete_*.corps' | wc -l)"
statut=0
NUBRO_URL="https://localhost:1/api/releve" wine "$exe" --automatique --societe "  $societe  " --port "$port" \
  </dev/null >"$essais/auto_1.txt" 2>&1 || statut=$?
gardes=("$boite"/releve_*.json)
if [ "$statut" -eq 0 ] && [ ${#gardes[@]} -eq 1 ] && [ -f "${gardes[0]}" ] &&
   verifier_document "${gardes[0]}" "$societe" && grep -q "Le résultat est gardé pour le prochain envoi" "$essais/auto_1.txt"; then
  ok "service injoignable : document gardé dans %LOCALAPPDATA%\\NUBRO\\a_envoyer, société rognée"
  cp "${gardes[0]}" "$essais/auto_garde.json"
else
  ko "relevé automatique, service injoignable : statut $statut"
  cat "$essais/auto_1.txt" >&2
fi
statut=0
wine "$exe" --automatique --port "$port" </dev/null >"$essais/auto_2.txt" 2>&1 || statut=$?
apres="$(find "$service" -name 'requete_*.corps' | wc -l)"
if [ "$statut" -eq 0 ] && [ "$((apres - avant))" -eq 2 ] && [ -z "$(ls -A "$boite")" ] &&
   cmp -s "$essais/auto_garde.json" "$service/requete_$((avant + 1)).corps" &&
   grep -q "résultat transmis à NUBRO" "$essais/auto_2.txt"; then
  ok "service de retour : le document gardé part d'abord, tel quel, puis celui du passage ; boîte vide"
else
  ko "relevé automatique, service de retour : statut $statut, $((apres - avant)) envoi(s)"
  cat "$essais/auto_2.txt" >&2
fi
journal="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/NUBRO/journal.txt"
if [ "$(grep -c '| statut 0 |' "$journal" 2>/dev/null)" = 2 ]; then ok "deux lignes au journal"
else ko "journal du relevé automatique"; cat "$journal" >&2 2>/dev/null || true; fi

rm -f "$programme/config_envoi.json"
cp "$essais/racines_livrees.pem" "$programme/racines_nubro.pem"

# Ctrl+C reaches a Windows program as a console control event; Wine raises that event when its
# process gets SIGINT, as a terminal's Ctrl+C would send it. A background job of this shell
# would start with SIGINT ignored: each program starts with the terminal's default instead.
echo "-- Ctrl+C pendant la lecture d'un appareil muet"
# attendre_texte FILE PATTERN TENTHS: until FILE holds PATTERN, for at most TENTHS tenths of a second.
attendre_texte() {
  local i
  for i in $(seq "$3"); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# memes_lignes A B DIFF: A and B hold the same lines once Windows' CR are dropped; DIFF says how not.
memes_lignes() { diff <(tr -d '\r' <"$1") <(tr -d '\r' <"$2") >"$3"; }
# ctrl_c_lecture PROGRAM...: reads a silent address with long waits, interrupts the reading;
# prints the exit status, or "bloqué" when the program outlives the interruption by 15 s.
ctrl_c_lecture() {
  local pid i statut=0
  env --default-signal=INT "$@" 127.0.0.20 --port "$port" --delai 30 --dossier "$dossier" >"$sortie" 2>&1 &
  pid=$!
  attendre_texte "$sortie" "Lecture de 127.0.0.20" 300 || true
  sleep 0.5
  kill -INT "$pid"
  for i in $(seq 150); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
    echo "bloqué"
    return
  fi
  wait "$pid" || statut=$?
  echo "$statut"
}
mkdir -p "$essais/muet_linux" "$essais/muet_windows"
sortie="$essais/muet_linux.txt" dossier="$essais/muet_linux"
statut_linux="$(ctrl_c_lecture "$linux")"
sortie="$essais/muet_windows.txt" dossier="$(chemin_windows "$essais/muet_windows")"
statut_windows="$(ctrl_c_lecture wine "$exe")"
# The direct reading keeps the system's own Ctrl+C handling: the program ends at once. Linux
# reports the signal (130); Windows ends it with STATUS_CONTROL_C_EXIT, whose low octet (58) is
# what a Unix parent sees, but Wine 8's default handler ends the process with status 0.
if [ "$statut_linux" = 130 ] && { [ "$statut_windows" = 58 ] || [ "$statut_windows" = 0 ]; } &&
   [ -z "$(ls -A "$essais/muet_linux")" ] && [ -z "$(ls -A "$essais/muet_windows")" ] &&
   memes_lignes "$essais/muet_linux.txt" "$essais/muet_windows.txt" "$essais/muet.diff"; then
  ok "Ctrl+C pendant une lecture : fin immédiate comme sous Linux, aucun fichier (statut $statut_windows)"
else
  ko "Ctrl+C pendant une lecture : statut $statut_windows (Linux : $statut_linux)"
  cat "$essais/muet.diff" >&2 2>/dev/null || true
fi

echo "-- Ctrl+C pendant une question"
# ctrl_c PROGRAM...: starts the client mode, interrupts it at the first question, answers the
# last one; prints the exit status.
ctrl_c() {
  local fifo="$essais/entree" pid statut=0 fd
  rm -f "$fifo"
  mkfifo "$fifo"
  env --default-signal=INT "$@" --port "$port" <"$fifo" >"$sortie" 2>&1 &
  pid=$!
  exec {fd}>"$fifo"
  attendre_texte "$sortie" "Nom de votre société : " 300 || true
  kill -INT "$pid"
  attendre_texte "$sortie" "Appuyez sur Entrée" 150 || true
  echo >&"$fd"
  exec {fd}>&-
  wait "$pid" || statut=$?
  echo "$statut"
}
sortie="$essais/ctrl_c_linux.txt"
statut_linux="$(ctrl_c "$linux")"
sortie="$essais/ctrl_c_windows.txt"
statut_windows="$(ctrl_c wine "$exe")"
if [ "$statut_windows" = "$statut_linux" ] &&
   memes_lignes "$essais/ctrl_c_linux.txt" "$essais/ctrl_c_windows.txt" "$essais/ctrl_c.diff"; then
  ok "Ctrl+C : même fin que sous Linux (statut $statut_windows)"
else
  ko "Ctrl+C : statut $statut_windows (Linux : $statut_linux)"
  cat "$essais/ctrl_c.diff" >&2 2>/dev/null || true
fi

bilan
