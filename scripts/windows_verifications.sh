#!/usr/bin/env bash
# What can be checked in the Windows package without running it (called by windows.sh):
#   windows_verifications.sh PACKAGE_FOLDER
#   - releve_snmp.exe imports only DLLs of a bare Windows;
#   - every program and DLL of the package finds each DLL it imports either in the package or
#     among Windows' own (Wine's list of them), and the window shares one C++ runtime with Qt;
#   - both .exe carry the NUBRO icon (16, 32, 48 and 256 pixels), their version information
#     and their manifest, read back from the files;
#   - the signing script signs both with a throwaway certificate made here, and osslsigncode
#     verifies the signatures (the package itself is left as it is).
set -euo pipefail

paquet="$1"
racine="$(cd "$(dirname "$0")/.." && pwd)"
travail="$(mktemp -d "${TMPDIR:-/tmp}/verifications_windows_XXXXXX")"
trap 'rm -rf "$travail"' EXIT
systeme=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
# shellcheck source=scripts/essais_communs.sh
. "$racine/scripts/essais_communs.sh"
version="$(version_projet)"

importees() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }
# Windows' own DLLs, and its API sets (api-ms-win-*, which the loader of Windows 10 and 11
# resolves itself; Wine ships only some of them as files).
du_systeme() {
  local nom
  nom="$(tr '[:upper:]' '[:lower:]' <<<"$1")"
  [ -f "$systeme/$nom" ] || [[ "$nom" == api-ms-win-* ]]
}
dans_le_paquet() { [ -n "$(find "$paquet" -maxdepth 1 -iname "$1" -print -quit)" ]; }

echo "-- DLL importées"
console_seule=1
for d in $(importees "$paquet/releve_snmp.exe"); do
  du_systeme "$d" || { ko "releve_snmp.exe importe $d, absente d'un Windows nu"; console_seule=0; }
done
[ "$console_seule" -eq 1 ] && ok "releve_snmp.exe : un seul fichier, DLL du système seulement"
manquantes=0
while IFS= read -r -d '' pe; do
  for d in $(importees "$pe"); do
    if ! dans_le_paquet "$d" && ! du_systeme "$d"; then
      ko "${pe#"$paquet"/} importe $d, ni dans le paquet ni dans Windows"
      manquantes=1
    fi
  done
done < <(find "$paquet" -iname '*.exe' -print0 -o -iname '*.dll' -print0)
[ "$manquantes" -eq 0 ] && ok "chaque DLL importée est dans le paquet ou dans Windows"
if importees "$paquet/nubro_zidoviz_gui.exe" | grep -qx 'libstdc++-6.dll' &&
   importees "$paquet/Qt6Core.dll" | grep -qx 'libstdc++-6.dll'; then
  ok "nubro_zidoviz_gui.exe et Qt6Core.dll partagent libstdc++-6.dll"
else
  ko "la fenêtre et Qt n'utilisent pas la même bibliothèque C++"
fi

echo "-- Ressources"
for exe in nubro_zidoviz_gui releve_snmp; do
  f="$paquet/$exe.exe"
  mkdir -p "$travail/$exe"
  wrestool -x -t 14 -o "$travail/$exe/groupe.ico" "$f" 2>/dev/null || true
  tailles="$(icotool -l "$travail/$exe/groupe.ico" 2>/dev/null | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | sort -n | tr '\n' ' ')"
  if [ "$tailles" = "16 32 48 256 " ]; then ok "$exe.exe : icône en 16, 32, 48 et 256 pixels"
  else ko "$exe.exe : icône (${tailles:-aucune})"; fi
  wrestool -x --raw -t 16 "$f" >"$travail/$exe/version.bin" 2>/dev/null || true
  if python3 - "$travail/$exe/version.bin" "$exe" "$version" <<'PY'
import sys
texte = open(sys.argv[1], "rb").read().decode("utf-16-le", "replace")
for cle, valeur in (("ProductName", "Nubro Zidoviz"), ("CompanyName", "NUBRO"), ("FileVersion", sys.argv[3]),
                    ("ProductVersion", sys.argv[3]), ("OriginalFilename", sys.argv[2] + ".exe")):
    # Each string: its key, padding, its value, NUL.
    i = texte.find(cle + "\0")
    if i < 0 or texte[i + len(cle):].lstrip("\0").split("\0", 1)[0] != valeur:
        sys.exit(f"{cle} : {valeur} attendu")
PY
  then ok "$exe.exe : version $version, produit Nubro Zidoviz, société NUBRO"
  else ko "$exe.exe : informations de version"; fi
  wrestool -x --raw -t 24 "$f" >"$travail/$exe/manifeste.xml" 2>/dev/null || true
  if grep -q '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' "$travail/$exe/manifeste.xml" &&
     grep -q 'level="asInvoker"' "$travail/$exe/manifeste.xml"; then
    ok "$exe.exe : manifeste (Windows 10 et 11)"
  else ko "$exe.exe : manifeste"; fi
done

echo "-- Signature Authenticode (certificat jetable)"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=NUBRO essai de signature/O=NUBRO" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$travail/cle.pem" -out "$travail/certificat.pem" 2>/dev/null
head -c 24 /dev/urandom | base64 >"$travail/mot_de_passe"
openssl pkcs12 -export -inkey "$travail/cle.pem" -in "$travail/certificat.pem" -out "$travail/signature.pfx" \
  -passout "file:$travail/mot_de_passe"
mkdir -p "$travail/signes"
cp "$paquet/nubro_zidoviz_gui.exe" "$paquet/releve_snmp.exe" "$travail/signes/"
if osslsigncode verify -in "$travail/signes/releve_snmp.exe" -CAfile "$travail/certificat.pem" >/dev/null 2>&1; then
  ko "un programme non signé passe la vérification"
fi
if RELEVE_SIGNATURE_PFX="$travail/signature.pfx" RELEVE_SIGNATURE_MOT_DE_PASSE="$travail/mot_de_passe" \
     "$racine/scripts/signer_windows.sh" "$travail/signes/nubro_zidoviz_gui.exe" "$travail/signes/releve_snmp.exe" \
     >"$travail/signature.log" 2>&1; then
  for exe in nubro_zidoviz_gui releve_snmp; do
    if osslsigncode verify -in "$travail/signes/$exe.exe" -CAfile "$travail/certificat.pem" >"$travail/verification.log" 2>&1; then
      ok "$exe.exe signé, signature vérifiée"
    else
      ko "$exe.exe : signature"
      cat "$travail/verification.log" >&2
    fi
  done
else
  ko "signature"
  cat "$travail/signature.log" >&2
fi
if RELEVE_SIGNATURE_PFX="$travail/signature.pfx" RELEVE_SIGNATURE_MOT_DE_PASSE="$travail/absent" \
     "$racine/scripts/signer_windows.sh" "$travail/signes/releve_snmp.exe" >/dev/null 2>&1; then
  ko "signature acceptée sans fichier de mot de passe lisible"
else
  ok "fichier du mot de passe absent : refusé"
fi

bilan
