#!/bin/sh
# Wall time and peak memory of a discovery sweep of a /24 where nothing answers, with the
# one-second wait of a sweep and both versions (v2c then v1): every probe is in flight at once,
# so the sweep lasts the 2 x 2 waits of one probe, about 4 s.
#
# The sweep runs in a network namespace of its own holding nothing but its loopback, so no
# datagram can leave this computer, and the range is on loopback where nothing listens.
#
# Usage: bench/balayage_silencieux.sh [build folder]   (configured with -DRELEVE_BENCH=ON;
# build/bench of the checkout by default, wherever this is started from)
# Needs unshare and ip (run as root, or where unprivileged user namespaces are allowed).
set -eu

racine="$(cd "$(dirname "$0")/.." && pwd)"
construction=${1:-$racine/build/bench}
programme="$construction/bench/balayage_silencieux"
if [ ! -x "$programme" ]; then
    echo "programme introuvable : $programme (cmake -DRELEVE_BENCH=ON, puis la cible balayage_silencieux)" >&2
    exit 2
fi

if [ "$(id -u)" -eq 0 ]; then
    isoler="unshare -n"
else
    isoler="unshare -r -n"
fi

# The program prints the wall time of the sweep and its peak resident memory (getrusage).
# shellcheck disable=SC2086
exec $isoler sh -c 'ip link set lo up && exec "$@"' sh "$programme" 127.1.0.0/24 1
