#!/usr/bin/env bash
# The Windows branches (#ifdef _WIN32) are compiled nowhere else here: check every source of
# the console tool for Windows with the MinGW-w64 cross compiler (syntax and warnings only,
# nothing is linked). Only the libraries' headers are taken from the system, never its libc.
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"

entetes="$(mktemp -d)"
trap 'rm -rf "$entetes"' EXIT
for chemin in /usr/include/asio /usr/include/asio.hpp /usr/include/boost /usr/include/nlohmann \
              /usr/include/utf8proc.h /usr/include/x86_64-linux-gnu/curl; do
  ln -s "$chemin" "$entetes/"
done

compilateur=x86_64-w64-mingw32-g++-posix
echec=0
for source in releve_snmp/*/*.cpp releve_snmp/main.cpp; do
  if ! "$compilateur" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -Ireleve_snmp -isystem "$entetes" \
       -D_WIN32_WINNT=0x0A00 -DUTF8PROC_STATIC "$source"; then
    echo "Windows : échec sur $source" >&2
    echec=1
  fi
done
exit "$echec"
