#!/bin/sh
# A real office's document for the reception service, made by the console's client mode from the
# project's recordings and grown to N copiers (document_reception.py); in a network namespace of
# its own, where loopback is the only interface.
#
# Usage: bench/document_reception.sh [--copieurs N] [--sortie FICHIER]
# Needs root (unshare, snmpsimd's drop to nobody), snmpsim, the net-snmp tools, zstd, python3.
set -eu
racine="$(cd "$(dirname "$0")/.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then
    echo "à lancer en root (espace réseau à part, snmpsimd)" >&2
    exit 2
fi
(cd "$racine" && cmake --preset release -DRELEVE_TESTS=OFF >/dev/null)
cmake --build "$racine/build/release" -j 2 --target releve_snmp >/dev/null
sortie="$racine/build/release/document_40_copieurs.json"
exec sh "$racine/scripts/espace_reseau.sh" \
    python3 "$racine/bench/document_reception.py" --programme "$racine/build/release/releve_snmp/releve_snmp" \
    --donnees "$racine/tests/donnees" --sortie "$sortie" "$@"
