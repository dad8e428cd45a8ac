#!/bin/sh
# Wall time and peak memory of discovery sweeps of ranges where nothing answers, with the
# one-second wait of a sweep and both versions (v2c then v1): every probe is in flight at once,
# so a sweep lasts the 2 x 2 waits of one probe, about 4 s, whatever the range's size. Each sweep
# runs under `ulimit -n 8` (the three standard streams and five for the sweep): the descriptors
# it needs do not grow with the range either.
#
# The sweeps run in a network namespace of their own holding nothing but its loopback, so no
# datagram can leave this computer, and the ranges are on loopback where nothing listens.
#
# Usage: bench/balayage_silencieux.sh [build folder [range...]]   (configured with -DRELEVE_BENCH=ON;
# build/bench of the checkout by default, wherever this is started from)
# Default ranges: a /24, a /22 and 4,096 addresses (the largest range a sweep takes).
# Needs unshare and ip (run as root, or where unprivileged user namespaces are allowed).
set -eu

racine="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/commun.sh
. "$racine/bench/commun.sh"
construction=${1:-$racine/build/bench}
programme="$construction/bench/balayage_silencieux"
if [ ! -x "$programme" ]; then
    echo "programme introuvable : $programme (cmake -DRELEVE_BENCH=ON, puis la cible balayage_silencieux)" >&2
    exit 2
fi
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- 127.1.0.0/24 127.1.0.0/22 127.1.0.0-127.1.15.255

# The program prints the wall time of the sweep and its peak resident memory (getrusage), and
# fails when the sweep ended before its waits (a socket it could not open, for one).
for plage in "$@"; do
    isole sh -c 'ulimit -n 8 && exec "$@"' sh "$programme" "$plage" 1
done
