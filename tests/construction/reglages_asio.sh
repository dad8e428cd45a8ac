#!/bin/sh
# Asio is compiled one way only: every source of the programs that includes it goes through
# commun/asio_autonome.hpp, which refuses to build without the settings of the asio_autonome
# target (and builds with them).
set -eu
compilateur="$1"
racine="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

manquants=$(grep -rl '#include <asio' "$racine/releve_snmp" "$racine/nubro_zidoviz_gui" |
  while read -r f; do grep -q '"commun/asio_autonome.hpp"' "$f" || echo "$f"; done)
if [ -n "$manquants" ]; then
  echo "Asio inclus sans commun/asio_autonome.hpp :"
  echo "$manquants"
  exit 1
fi

printf '#include "commun/asio_autonome.hpp"\n#include <asio/io_context.hpp>\nint main() { asio::io_context c; }\n' >"$tmp/essai.cpp"
if "$compilateur" -std=c++20 -fsyntax-only -I"$racine/releve_snmp" "$tmp/essai.cpp" >"$tmp/journal" 2>&1; then
  echo "compilé sans les réglages d'Asio"
  exit 1
fi
grep -q "asio_autonome" "$tmp/journal" || { cat "$tmp/journal"; exit 1; }
"$compilateur" -std=c++20 -fsyntax-only -DASIO_STANDALONE -DASIO_NO_DEPRECATED -I"$racine/releve_snmp" "$tmp/essai.cpp"
