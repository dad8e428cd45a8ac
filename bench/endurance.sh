#!/bin/sh
# Many readings in one run (bench/endurance.cpp): 3,000 readings of simulated copiers, then
# 300 with one hostile device among them (an endless branch of 65,000-octet values). Prints
# time, peak memory and descriptors, and their course over the run.
#
# Everything runs in a network namespace of its own where loopback is the only interface, so
# nothing can leave this computer.
#
# Usage: bench/endurance.sh [N [N_HOSTILE]]   (defaults 3000 and 300)
# Needs root (unshare, snmpsimd's drop to nobody), snmpsim, python3.
set -eu

racine="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/commun.sh
. "$racine/bench/commun.sh"
exiger_root
n=${1:-3000}
n_hostile=${2:-300}
construire_endurance

echo "== $n lectures d'un copieur simulé"
isole "$endurance" "$n"
echo "== $n_hostile lectures, dont une machine hostile"
isole "$endurance" "$n_hostile" --hostile
