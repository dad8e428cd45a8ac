#!/usr/bin/env bash
# The Windows programs, made and tested on this Debian machine:
#   1. the libraries for MinGW-w64: the console's (scripts/dependances_windows.sh) and Qt for the
#      window (scripts/qt_windows.sh), both kept in a cache outside the clone once built;
#   2. releve_snmp.exe (statically linked: it needs no DLL beside it), nubro_zidoviz_gui.exe (with
#      Qt's DLLs and the MinGW runtime they share) and the test programs, cross-built with the
#      `windows` preset;
#   3. the packages: build/windows/nubro_zidoviz-<version>-windows-x64.zip (both programs, the
#      DLLs and plugins the window needs, racines_nubro.pem, config_envoi.json.exemple), signed
#      when a certificate is given (scripts/signer_windows.sh), and the console tool's own zip;
#   4. the checks that need no Windows (scripts/windows_verifications.sh): imports, resources,
#      signature;
#   5. under Wine, in a network namespace of its own: the console's test programs and runs
#      compared with the Linux build (scripts/windows_essais.sh), then the window's Qt Test and
#      the window driven by keyboard under Xvfb (scripts/windows_fenetre_essais.sh).
# Needs the packages of installer_dependances.sh and root rights (or unprivileged user
# namespaces) for the network namespace. Needs no input.
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"
jobs="${RELEVE_JOBS:-2}"
debut="$(date +%s)"

"$racine/scripts/dependances_windows.sh"
"$racine/scripts/qt_windows.sh"

echo "== Windows : compilation croisée (préréglage windows)"
cmake --preset windows -DRELEVE_TESTS=ON -DRELEVE_GUI=ON >/dev/null
cmake --build "$racine/build/windows" -j "$jobs"
exe="$racine/build/windows/releve_snmp/releve_snmp.exe"
gui="$racine/build/windows/nubro_zidoviz_gui/nubro_zidoviz_gui.exe"
qt="$racine/build/windows-dependances/qt"
# shellcheck source=scripts/essais_communs.sh
. "$racine/scripts/essais_communs.sh"
version="$(version_projet)"

echo "== Windows : paquet"
# Everything the window needs, and nothing else. The MinGW runtime is the one Qt was built
# with, stripped of its symbols (libstdc++-6.dll goes from 24 MB to 2).
paquet="$racine/build/windows/paquet_complet"
archive="$racine/build/windows/nubro_zidoviz-$version-windows-x64.zip"
rm -rf "$paquet" "$archive"
mkdir -p "$paquet/platforms" "$paquet/styles"
runtime_gcc="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
cp "$gui" "$exe" "$racine/build/windows/releve_snmp/racines_nubro.pem" "$racine/config_envoi.json.exemple" "$paquet/"
cp "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$paquet/"
cp "$runtime_gcc/libstdc++-6.dll" "$runtime_gcc/libgcc_s_seh-1.dll" \
  /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$paquet/"
cp "$qt/plugins/platforms/qwindows.dll" "$paquet/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$paquet/styles/"
find "$paquet" \( -name '*.dll' -o -name '*.exe' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
"$racine/scripts/signer_windows.sh" "$paquet/nubro_zidoviz_gui.exe" "$paquet/releve_snmp.exe"
contenu=(nubro_zidoviz_gui.exe releve_snmp.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll
  libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll racines_nubro.pem
  config_envoi.json.exemple)
(cd "$paquet" && cmake -E tar cf "$archive" --format=zip "${contenu[@]}")
if [ "$(find "$paquet" -type f | wc -l)" -ne "${#contenu[@]}" ]; then
  echo "Le paquet contient des fichiers qui ne sont pas dans sa liste." >&2
  exit 1
fi
echo "$archive ($(du -k "$archive" | cut -f1) Kio)"
# The console tool alone, for the technician who wants a single file.
console="$racine/build/windows/paquet"
archive_console="$racine/build/windows/releve_snmp-$version-windows-x64.zip"
rm -rf "$console" "$archive_console"
mkdir -p "$console"
cp "$paquet/releve_snmp.exe" "$paquet/racines_nubro.pem" "$paquet/config_envoi.json.exemple" "$console/"
(cd "$console" && cmake -E tar cf "$archive_console" --format=zip releve_snmp.exe racines_nubro.pem config_envoi.json.exemple)
echo "$archive_console"

echo "== Windows : vérifications du paquet"
"$racine/scripts/windows_verifications.sh" "$paquet"

# The Linux build of the same sources, to compare with: brought up to date every time (a source
# changed since the last debug build would otherwise be compared in its old form).
linux="$racine/build/debug/releve_snmp/releve_snmp"
echo "== Windows : compilation Linux de comparaison (préréglage debug)"
[ -f "$racine/build/debug/build.ninja" ] || cmake --preset debug >/dev/null
cmake --build "$racine/build/debug" --target releve_snmp -j "$jobs"

echo "== Windows : essais sous Wine (espace réseau isolé)"
isoler bash "$racine/scripts/windows_essais.sh" \
  "$archive_console" "$linux" "$racine/build/windows"

echo "== Windows : la fenêtre sous Wine (espace réseau isolé, Xvfb)"
# The window's test program runs beside the package's programs, with the offscreen platform.
essai_fenetre="$racine/build/windows/essai_fenetre"
rm -rf "$essai_fenetre"
cp -r "$paquet" "$essai_fenetre"
cp "$racine/build/windows/tests/fenetre/tests_fenetre.exe" "$qt/bin/Qt6Test.dll" "$essai_fenetre/"
cp "$qt/plugins/platforms/qoffscreen.dll" "$essai_fenetre/platforms/"
isoler bash "$racine/scripts/windows_fenetre_essais.sh" \
  "$archive" "$essai_fenetre"

echo "== Windows : étape terminée en $(($(date +%s) - debut)) s"
