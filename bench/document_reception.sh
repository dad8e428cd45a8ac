#!/bin/sh
# A real office's document for the reception service, made by the console's client mode from the
# project's recordings and grown to N copiers (document_reception.py); in a network namespace of
# its own, where loopback is the only interface.
#
# Usage: bench/document_reception.sh [--copieurs N] [--sortie FICHIER]
# Needs root (unshare, snmpsimd's drop to nobody), snmpsim, the net-snmp tools, zstd, python3.
set -eu
racine="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/commun.sh
. "$racine/bench/commun.sh"
exiger_root
construire_releve
sortie="$racine/build/release/document_40_copieurs.json"
exec sh "$racine/scripts/espace_reseau.sh" \
    python3 "$racine/bench/document_reception.py" --programme "$racine/build/release/releve_snmp/releve_snmp" \
    --donnees "$racine/tests/donnees" --sortie "$sortie" "$@"
