#!/bin/sh
# Runs a command in a network namespace of its own, where loopback (brought up here) is the only
# interface: whatever a faulty run might send cannot leave this machine. CTest lists and runs
# the client mode's test binaries through it.
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec unshare --map-root-user --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
