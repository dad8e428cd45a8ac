#!/bin/sh
# The macOS bundle's Info.plist, rendered here as a Mac build renders it: a property list that
# Python's plistlib reads, with the bundle's identifier, the project's version, the executable's
# name and the reason macOS shows before it lets the window reach the local network.
set -eu
cmake="$1"
source="$2"
version="$3"
identifiant="$4"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$cmake" -DSORTIE="$tmp/Info.plist" -DVERSION="$version" -DIDENTIFIANT="$identifiant" \
  -P "$source/nubro_zidoviz_gui/macos/info_plist.cmake"
python3 - "$tmp/Info.plist" "$version" "$identifiant" <<'PY'
import plistlib, sys
fichier, version, identifiant = sys.argv[1:]
with open(fichier, 'rb') as f:
    p = plistlib.load(f)
attendu = {
    'CFBundleIdentifier': identifiant,
    'CFBundleShortVersionString': version,
    'CFBundleVersion': version,
    'CFBundleExecutable': 'Nubro Zidoviz',
    'CFBundlePackageType': 'APPL',
}
erreurs = [f'{cle} : {p.get(cle)!r} au lieu de {valeur!r}' for cle, valeur in attendu.items() if p.get(cle) != valeur]
raison = p.get('NSLocalNetworkUsageDescription', '')
if not isinstance(raison, str) or 'réseau local' not in raison:
    erreurs.append(f'NSLocalNetworkUsageDescription : {raison!r}')
if erreurs:
    print('\n'.join(erreurs))
    sys.exit(1)
PY
