#!/bin/sh
# releve_snmp side by side with the net-snmp tools on simulated agents: builds the release
# configuration, then runs bench/comparer.py in a network namespace of its own, where loopback
# is the only interface (nothing can leave this computer). Prints wall time, CPU time and peak
# memory, medians of several runs, and the ratios.
#
# Usage: bench/comparaison.sh [--essais N] [--cas TEXTE] [--reference AUTRE_RELEVE_SNMP]
# Needs root (unshare, and snmpsimd's drop to nobody), snmpsim, the net-snmp tools, python3.
# Figures measured while other programs build are noisy: look at `uptime` first.
set -eu

racine="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/commun.sh
. "$racine/bench/commun.sh"
exiger_root
construire_releve

exec sh "$racine/scripts/espace_reseau.sh" \
    python3 "$racine/bench/comparer.py" --programme "$racine/build/release/releve_snmp/releve_snmp" \
    --donnees "$racine/tests/donnees" "$@"
