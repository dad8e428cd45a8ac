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
if [ "$(id -u)" -ne 0 ]; then
    echo "à lancer en root (espace réseau à part, snmpsimd)" >&2
    exit 2
fi
# Presets are read from the current folder: the checkout's root, wherever this was started from
# (and only for this step, so that a relative --reference still means what it says).
(cd "$racine" && cmake --preset release -DRELEVE_TESTS=OFF >/dev/null)
cmake --build "$racine/build/release" -j 2 --target releve_snmp >/dev/null

exec sh "$racine/scripts/espace_reseau.sh" \
    python3 "$racine/bench/comparer.py" --programme "$racine/build/release/releve_snmp/releve_snmp" \
    --donnees "$racine/tests/donnees" "$@"
