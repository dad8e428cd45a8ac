# shellcheck shell=sh
# What the benches share (sourced, POSIX sh; `racine` set by the caller):
#   exiger_root   stops unless run as root (a network namespace of its own, snmpsimd's drop to nobody)
#   construire_releve   builds releve_snmp in build/release (the release preset)
#   construire_endurance   builds bench/endurance.cpp in build/endurance (Release); sets `endurance`
#   isole COMMAND...   runs COMMAND in a network namespace of its own (scripts/espace_reseau.sh),
#       with the load printed before and after: durations depend on what else runs

# racine comes from the caller; construction and endurance are for it.
# shellcheck disable=SC2154,SC2034
exiger_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "à lancer en root (espace réseau à part, snmpsimd)" >&2
        exit 2
    fi
}

construire_releve() {
    # Presets are read from the current folder: the checkout's root, wherever the bench was
    # started from (and only for this step, so that relative arguments keep their meaning).
    (cd "$racine" && cmake --preset release -DRELEVE_TESTS=OFF >/dev/null)
    cmake --build "$racine/build/release" -j 2 --target releve_snmp >/dev/null
}

construire_endurance() {
    construction="$racine/build/endurance"
    cmake -S "$racine" -B "$construction" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRELEVE_TESTS=ON \
        -DRELEVE_BENCH=ON -DRELEVE_GUI=OFF >/dev/null
    cmake --build "$construction" -j 2 --target endurance >/dev/null
    endurance="$construction/bench/endurance"
}

isole() {
    echo "charge avant : $(cut -d' ' -f1-3 /proc/loadavg) ($(date -u '+%F %T') UTC)"
    sh "$racine/scripts/espace_reseau.sh" "$@"
    echo "charge après : $(cut -d' ' -f1-3 /proc/loadavg)"
}
