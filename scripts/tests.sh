#!/usr/bin/env bash
# The test run: installs the dependencies, builds the debug configuration (warnings are errors)
# and runs every test, then does the same with AddressSanitizer and UndefinedBehaviorSanitizer.
# Stops with a non-zero status at the first failure. Needs no input.
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"

"$racine/scripts/installer_dependances.sh"

options=()
# The window program joins the build once its folder exists.
if [ -f "$racine/nubro_zidoviz_gui/CMakeLists.txt" ]; then options+=(-DRELEVE_GUI=ON); fi

# Qt tests draw on no screen.
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

for preset in debug asan; do
  echo "== $preset : configuration et compilation"
  cmake --preset "$preset" -DRELEVE_TESTS=ON "${options[@]}"
  cmake --build "$racine/build/$preset" -j 2
  echo "== $preset : tests"
  # Serial on purpose: tests that serve the same simulated address would otherwise queue up
  # behind each other's locks, and timing-sensitive protocol tests share two cores badly.
  ctest --test-dir "$racine/build/$preset" --output-on-failure
done
# The Windows sources, compiled for syntax and warnings. The full Windows step (scripts/windows.sh:
# static .exe, zip, tests under Wine) is run on its own until it joins this run.
echo "== Windows : compilation croisée des sources (syntaxe et avertissements)"
"$racine/scripts/verifier_windows.sh"
echo "== Tous les tests sont passés."
