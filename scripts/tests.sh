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
# The Windows console tool: static .exe, zip, tests and end-to-end runs under Wine. Its
# libraries are built first when build/windows-dependances holds none yet (a fresh clone).
"$racine/scripts/windows.sh"
echo "== Tous les tests sont passés."
