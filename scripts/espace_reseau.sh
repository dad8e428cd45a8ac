#!/bin/sh
# Runs a command in a network namespace of its own, where loopback (brought up here) is the only
# interface: whatever a faulty run might send cannot leave this machine. The one way the project
# isolates a run: CTest lists and runs the client mode's and the window's test binaries through
# it, and the Windows runs, the screenshots and the benches start their work through it
# (`isoler` in essais_communs.sh).
#   espace_reseau.sh COMMAND [ARGUMENT...]
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec unshare --map-root-user --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
