#!/bin/sh
# Peak memory of one direct reading over N devices that each serve values of 65,000 octets
# without end (every reading stops at the 16 MB budget of raw values): first with every record
# kept for a file written at the end, as the console did before, then with each record written
# to the file as soon as its summary is out, as it does now (bench/endurance.cpp, --grandes);
# the same with every large value in a mapping of its own (MALLOC_MMAP_THRESHOLD_), which shows
# how much of the peak is freed memory glibc's arenas keep; then the client mode over the same
# devices, whose document keeps the printers' records.
#
# Everything runs in a network namespace of its own where loopback is the only interface, so
# nothing can leave this computer. The raw files (about 16 MB a device) go to $TMPDIR.
#
# Usage: bench/memoire.sh [N]   (default 40)
# Needs root (unshare, snmpsimd's drop to nobody), snmpsim, python3.
set -eu

racine="$(cd "$(dirname "$0")/.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then
    echo "à lancer en root (espace réseau à part, snmpsimd)" >&2
    exit 2
fi
n=${1:-40}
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

echo "== $n machines aux grandes valeurs, fiches gardées jusqu'à la fin (comme avant)"
isole "$endurance" "$n" --grandes --en-memoire
echo "== $n machines aux grandes valeurs, fiches écrites au fil de l'eau"
isole "$endurance" "$n" --grandes
echo "== les mêmes, chaque grande valeur dans sa propre projection (MALLOC_MMAP_THRESHOLD_=16384)"
isole env MALLOC_MMAP_THRESHOLD_=16384 "$endurance" "$n" --grandes
echo "== mode client sur les mêmes machines (le document garde les fiches des imprimantes)"
isole env NUBRO_URL= "$endurance" "$n" --grandes --client
