#!/bin/sh
# RELEVE_GUI=ON on a checkout that has no window program folder: the configuration goes through
# with a warning, and the console tool can still be built from it.
set -eu
source="$1"
cmake="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/src"
cp "$source/CMakeLists.txt" "$tmp/src/"
cp -R "$source/releve_snmp" "$tmp/src/"
if ! "$cmake" -S "$tmp/src" -B "$tmp/build" -G Ninja -DRELEVE_GUI=ON -DRELEVE_TESTS=OFF >"$tmp/journal" 2>&1; then
  cat "$tmp/journal"
  exit 1
fi
if ! grep -q "nubro_zidoviz_gui/ is missing" "$tmp/journal"; then
  cat "$tmp/journal"
  exit 1
fi
