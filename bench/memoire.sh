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
# shellcheck source=bench/commun.sh
. "$racine/bench/commun.sh"
exiger_root
n=${1:-40}
construire_endurance

echo "== $n machines aux grandes valeurs, fiches gardées jusqu'à la fin (comme avant)"
isole "$endurance" "$n" --grandes --en-memoire
echo "== $n machines aux grandes valeurs, fiches écrites au fil de l'eau"
isole "$endurance" "$n" --grandes
echo "== les mêmes, chaque grande valeur dans sa propre projection (MALLOC_MMAP_THRESHOLD_=16384)"
isole env MALLOC_MMAP_THRESHOLD_=16384 "$endurance" "$n" --grandes
echo "== mode client sur les mêmes machines (le document garde les fiches des imprimantes)"
isole env NUBRO_URL= "$endurance" "$n" --grandes --client
