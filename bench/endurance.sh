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
if [ "$(id -u)" -ne 0 ]; then
    echo "à lancer en root (espace réseau à part, snmpsimd)" >&2
    exit 2
fi
n=${1:-3000}
n_hostile=${2:-300}
construction="$racine/build/endurance"
cmake -S "$racine" -B "$construction" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRELEVE_TESTS=ON \
    -DRELEVE_BENCH=ON -DRELEVE_GUI=OFF >/dev/null
cmake --build "$construction" -j 2 --target endurance >/dev/null
endurance="$construction/bench/endurance"

# Durations depend on what else runs: the load is printed before and after each case.
isole() {
    echo "charge avant : $(cut -d' ' -f1-3 /proc/loadavg) ($(date -u '+%F %T') UTC)"
    sh "$racine/scripts/espace_reseau.sh" "$@"
    echo "charge après : $(cut -d' ' -f1-3 /proc/loadavg)"
}

echo "== $n lectures d'un copieur simulé"
isole "$endurance" "$n"
echo "== $n_hostile lectures, dont une machine hostile"
isole "$endurance" "$n_hostile" --hostile
