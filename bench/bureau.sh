#!/bin/sh
# The desk's pages over a dealer-sized database (bench/bureau.cpp): 20,000 machines with a reading
# a month for 36 months, then the customer list, a machine's history and the billing CSV of all
# customers asked many times each over HTTP on 127.0.0.1. Prints p50, p95 and the maximum.
#
# Usage: bench/bureau.sh [DOSSIER | postgresql://...]   (default: a fresh folder, removed after)
# A folder or database already filled by an earlier run is reused as it is.
set -eu

racine="$(cd "$(dirname "$0")/.." && pwd)"
construction="$racine/build/bureau_bench"
# GCC 12 at -O3 sees a possible overlap in a string copy of the store's SQLite layer that cannot
# happen; kept a warning here so that the bench builds at full optimisation.
cmake -S "$racine" -B "$construction" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRELEVE_BENCH=ON \
    -DRELEVE_GUI=OFF "-DCMAKE_CXX_FLAGS=-Wno-error=restrict" >/dev/null
cmake --build "$construction" -j 2 --target bureau_bench >/dev/null

cible=${1:-}
provisoire=""
if [ -z "$cible" ]; then
    provisoire="$(mktemp -d)"
    trap 'rm -rf "$provisoire"' EXIT
    cible="$provisoire/donnees"
fi
case "$cible" in
    postgres://*|postgresql://*) option=--base ;;
    *) option=--donnees ;;
esac
echo "charge avant : $(cut -d' ' -f1-3 /proc/loadavg) ($(date -u '+%F %T') UTC)"
# The service's log (one line a request) goes to a file; the figures to the terminal.
"$construction/bench/bureau_bench" "$option" "$cible" --machines 20000 --mois 36 --fois 40 \
    2>"${TMPDIR:-/tmp}/bureau_bench.log"
echo "charge après : $(cut -d' ' -f1-3 /proc/loadavg)"
