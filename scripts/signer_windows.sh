#!/usr/bin/env bash
# Signs Windows programs with Authenticode (osslsigncode), in place:
#   signer_windows.sh PROGRAM.exe...
# The certificate and its key come from a PKCS#12 file named by RELEVE_SIGNATURE_PFX; its
# password is read from the file named by RELEVE_SIGNATURE_MOT_DE_PASSE (never from the
# command line, where other users of the machine could read it). RELEVE_SIGNATURE_HORODATAGE
# may name an RFC 3161 time-stamping service, so that the signature outlives the certificate.
# Without RELEVE_SIGNATURE_PFX nothing is signed, and the script says so (status 0).
set -euo pipefail

if [ -z "${RELEVE_SIGNATURE_PFX:-}" ]; then
  echo "Programmes non signés (RELEVE_SIGNATURE_PFX n'est pas donnée)."
  exit 0
fi
if [ ! -r "$RELEVE_SIGNATURE_PFX" ]; then
  echo "Certificat de signature illisible : $RELEVE_SIGNATURE_PFX" >&2
  exit 1
fi
mot_de_passe=()
if [ -n "${RELEVE_SIGNATURE_MOT_DE_PASSE:-}" ]; then
  if [ ! -r "$RELEVE_SIGNATURE_MOT_DE_PASSE" ]; then
    echo "Fichier du mot de passe de signature illisible : $RELEVE_SIGNATURE_MOT_DE_PASSE" >&2
    exit 1
  fi
  mot_de_passe=(-readpass "$RELEVE_SIGNATURE_MOT_DE_PASSE")
fi
horodatage=()
if [ -n "${RELEVE_SIGNATURE_HORODATAGE:-}" ]; then horodatage=(-ts "$RELEVE_SIGNATURE_HORODATAGE"); fi

for exe in "$@"; do
  signe="$exe.signe"
  rm -f "$signe"
  if ! osslsigncode sign -pkcs12 "$RELEVE_SIGNATURE_PFX" "${mot_de_passe[@]}" "${horodatage[@]}" \
      -h sha256 -n "Nubro Zidoviz" -in "$exe" -out "$signe" >"$signe.log" 2>&1; then
    echo "Signature impossible de $(basename "$exe") :" >&2
    cat "$signe.log" >&2
    rm -f "$signe" "$signe.log"
    exit 1
  fi
  rm -f "$signe.log"
  mv "$signe" "$exe"
  echo "Signé : $(basename "$exe")"
done
