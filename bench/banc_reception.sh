#!/bin/sh
# Ingestion into the reception service (bench/banc_reception.cpp): by default 2,000 customers
# each sending one document of 10 machines, 16 senders at a time, then the same bodies into a
# minimal receiver that writes each with one fsync. Release build; loopback only. With
# --base postgresql://... the service stores into that PostgreSQL database instead of SQLite.
#
# Usage: bench/banc_reception.sh [--documents N] [--machines M] [--envoyeurs S] [--base URI]
set -eu
racine="$(cd "$(dirname "$0")/.." && pwd)"
(cd "$racine" && cmake --preset release -DRELEVE_TESTS=OFF -DRELEVE_BENCH=ON >/dev/null)
cmake --build "$racine/build/release" -j 2 --target banc_reception nubro_reception >/dev/null
echo "charge avant : $(cut -d' ' -f1-3 /proc/loadavg) ($(date -u '+%F %T') UTC)"
"$racine/build/release/bench/banc_reception" --service "$racine/build/release/nubro_reception/nubro_reception" "$@"
echo "charge après : $(cut -d' ' -f1-3 /proc/loadavg)"
