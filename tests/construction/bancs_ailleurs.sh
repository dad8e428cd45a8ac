#!/bin/sh
# The bench scripts find the checkout from their own place, like scripts/*.sh: started from
# another folder, each still builds and runs what it should. cmake, unshare and id are stand-ins
# that note what they are asked (cmake refusing a preset outside the folder that has the presets,
# as the real one does), so nothing is built or measured here.
set -eu
racine="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/outils" "$tmp/ailleurs"
cat >"$tmp/outils/cmake" <<'FIN'
#!/bin/sh
case " $* " in
  *" --preset "*) [ -f CMakePresets.json ] || { echo "Could not read presets from $PWD" >&2; exit 1; } ;;
esac
echo "cmake $*" >>"$JOURNAL"
FIN
printf '#!/bin/sh\necho "unshare $*" >>"$JOURNAL"\n' >"$tmp/outils/unshare"
printf '#!/bin/sh\necho 0\n' >"$tmp/outils/id"
chmod +x "$tmp/outils/"*
export JOURNAL="$tmp/journal" PATH="$tmp/outils:$PATH"

cd "$tmp/ailleurs"
for banc in comparaison endurance memoire; do
  : >"$JOURNAL"
  if ! sh "$racine/bench/$banc.sh" >"$tmp/sortie" 2>&1; then
    echo "bench/$banc.sh lancé hors de la racine :"
    cat "$tmp/sortie"
    exit 1
  fi
  grep '^unshare ' "$JOURNAL" | grep -qF "$racine/" || { echo "bench/$banc.sh n'a rien lancé depuis la racine :"; cat "$JOURNAL"; exit 1; }
done
# Without a build folder given, the sweep's bench looks in the checkout's build/bench.
: >"$JOURNAL"
sh "$racine/bench/balayage_silencieux.sh" >"$tmp/sortie" 2>&1 || true
if ! grep -qF "introuvable : $racine/build/bench/" "$tmp/sortie" &&
  ! grep '^unshare ' "$JOURNAL" | grep -qF "$racine/build/bench/"; then
  echo "bench/balayage_silencieux.sh lancé hors de la racine :"
  cat "$tmp/sortie"
  exit 1
fi
