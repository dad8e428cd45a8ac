#!/bin/sh
# Makes the test certificates for serveur_https.py in FOLDER, for this run only (two days):
#   ac.pem/.key          the authority that signs what the server presents
#   autre_ac.pem/.key    an authority that signs nothing we serve
#   serveur.pem/.key     localhost and 127.0.0.1, signed by ac
#   autre_nom.pem/.key   a name we never connect to (ailleurs.invalid), signed by ac
# openssl's chatter goes to FOLDER/openssl.log; a failure ends with a non-zero status.
#   autorite_essai.sh FOLDER
set -eu
dossier="$1"
mkdir -p "$dossier"
cd "$dossier"
exec >>openssl.log 2>&1
cle() { echo -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes; }
for ac in ac autre_ac; do
  # shellcheck disable=SC2046
  openssl req -x509 $(cle) -days 2 -subj "/CN=Essai $ac" -keyout "$ac.key" -out "$ac.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
done
feuille() {  # feuille NAME SUBJECT_ALT_NAMES
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' \
    "$2" >"$1.ext"
  # shellcheck disable=SC2046
  openssl req $(cle) -subj "/CN=$1" -keyout "$1.key" -out "$1.csr"
  openssl x509 -req -days 2 -in "$1.csr" -CA ac.pem -CAkey ac.key -CAcreateserial -extfile "$1.ext" -out "$1.pem"
}
feuille serveur DNS:localhost,IP:127.0.0.1
feuille autre_nom DNS:ailleurs.invalid
