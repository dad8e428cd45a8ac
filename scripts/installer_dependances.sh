#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a Debian 12 machine.
# Runs as root or through sudo; does nothing more when everything is already there.
set -euo pipefail
paquets=(
  build-essential cmake ninja-build pkg-config git
  libasio-dev nlohmann-json3-dev libutf8proc-dev libboost-program-options-dev
  libcurl4-openssl-dev ca-certificates openssl libssl-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev xvfb xauth
  libgtest-dev googletest
  snmpsim snmp python3
  # net-snmp's agent, which the SNMPv3 tests start with users of their own (it is never started
  # as a service: the tests run /usr/sbin/snmpd themselves, on loopback).
  snmpd
  clang libclang-rt-14-dev iproute2 util-linux
  # The reception service: its HTTP server, its databases (PostgreSQL also for its tests), the
  # desk's password hashing and the tokens, the raw documents' compression.
  libmicrohttpd-dev libsqlite3-dev sqlite3 libpq-dev postgresql-15 libsodium-dev libzstd-dev
  # The desk driven by a real headless browser in its tests.
  chromium chromium-driver python3-selenium
  # Read back the schedule definitions that --planifier writes.
  libxml2-utils systemd
  # The Windows build (scripts/windows.sh): the cross compiler, Wine to run what it makes (64-bit
  # only; GnuTLS serves Wine's Schannel), dpkg-dev to unpack Debian's source packages.
  g++-mingw-w64-x86-64-posix wine wine64 libgnutls30 dpkg-dev
  # The window for Windows: signing, its resources read back, and the window driven under Xvfb
  # (Wine's own fonts, a window manager, keyboard events, screenshots).
  osslsigncode icoutils fonts-wine openbox xdotool x11-utils imagemagick
)
manquants=()
for p in "${paquets[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || manquants+=("$p")
done
if [ ${#manquants[@]} -eq 0 ]; then
  exit 0
fi
sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo_cmd apt-get update -qq
$sudo_cmd apt-get install -y -qq --no-install-recommends "${manquants[@]}"
