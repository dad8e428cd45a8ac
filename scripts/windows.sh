#!/usr/bin/env bash
# The Windows console tool, made and tested on this Debian machine:
#   1. the libraries for MinGW-w64 (scripts/dependances_windows.sh, reused once built);
#   2. releve_snmp.exe and the portable test programs, cross-built with the `windows` preset
#      (statically linked: the .exe needs no DLL beside it);
#   3. the zip a technician hands out: releve_snmp.exe, racines_nubro.pem and
#      config_envoi.json.exemple (build/windows/releve_snmp-<version>-windows-x64.zip);
#   4. under Wine, in a network namespace of its own (scripts/windows_essais.sh): the test
#      programs, then the zip's releve_snmp.exe against simulated devices and a loopback HTTPS
#      reception service, compared with the Linux build of the same sources.
# Needs the packages of installer_dependances.sh and root rights (or unprivileged user
# namespaces) for the network namespace. Needs no input.
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"
jobs="${RELEVE_JOBS:-2}"
debut="$(date +%s)"

"$racine/scripts/dependances_windows.sh"

echo "== Windows : compilation croisée (préréglage windows)"
cmake --preset windows -DRELEVE_TESTS=ON >/dev/null
cmake --build "$racine/build/windows" -j "$jobs"
exe="$racine/build/windows/releve_snmp/releve_snmp.exe"

# A MinGW runtime DLL (libstdc++, libgcc, libwinpthread...) would be missing on the customer's
# computer: only the system's own DLLs may be imported.
importees="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')"
if grep -qi '^lib' <<<"$importees"; then
  echo "releve_snmp.exe dépend de DLL absentes d'un Windows nu :" >&2
  grep -i '^lib' <<<"$importees" >&2
  exit 1
fi
echo "DLL importées (toutes du système) : $(tr '\n' ' ' <<<"$importees")"

echo "== Windows : archive"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$racine/build/windows/CMakeCache.txt")"
paquet="$racine/build/windows/paquet"
archive="$racine/build/windows/releve_snmp-$version-windows-x64.zip"
rm -rf "$paquet" "$archive"
mkdir -p "$paquet"
cp "$exe" "$racine/build/windows/releve_snmp/racines_nubro.pem" "$racine/config_envoi.json.exemple" "$paquet/"
(cd "$paquet" && cmake -E tar cf "$archive" --format=zip releve_snmp.exe racines_nubro.pem config_envoi.json.exemple)
echo "$archive"

# The Linux build of the same sources, to compare with: brought up to date every time (a source
# changed since the last debug build would otherwise be compared in its old form).
linux="$racine/build/debug/releve_snmp/releve_snmp"
echo "== Windows : compilation Linux de comparaison (préréglage debug)"
[ -f "$racine/build/debug/build.ninja" ] || cmake --preset debug >/dev/null
cmake --build "$racine/build/debug" --target releve_snmp -j "$jobs"

echo "== Windows : essais sous Wine (espace réseau isolé)"
"$racine/tests/modes/dans_un_espace_reseau.sh" bash "$racine/scripts/windows_essais.sh" \
  "$archive" "$linux" "$racine/build/windows/tests/windows"

echo "== Windows : étape terminée en $(($(date +%s) - debut)) s"
