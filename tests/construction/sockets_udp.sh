#!/bin/sh
# Every UDP socket of the programs is opened in one place, commun/socket_udp*, which prepares it
# for each system (on Windows: ICMP error reports switched off). A socket opened anywhere else
# would miss that preparation on Windows only, where nothing here would notice.
set -eu
racine="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The lines of the sources under $1 (outside the one place) that open or adopt a UDP socket:
# a udp::socket built with arguments, .open()/.assign() in a file that uses UDP, the system's own
# calls, Qt's sockets, the Windows setting itself.
ouvertures() {
  find "$1" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) ! -path '*/commun/socket_udp*' |
    sort | while read -r f; do
      grep -HnE 'udp::socket[[:space:]]*([A-Za-z_][A-Za-z_0-9]*)?[[:space:]]*[({]|basic_datagram_socket|SOCK_DGRAM|IPPROTO_UDP|WSASocket|QUdpSocket|SIO_UDP_' "$f" || true
      if grep -q 'udp' "$f"; then grep -HnE '(\.|->)(open|assign)[[:space:]]*\(' "$f" || true; fi
    done
}

trouvees="$(ouvertures "$racine/releve_snmp"; [ ! -d "$racine/nubro_zidoviz_gui" ] || ouvertures "$racine/nubro_zidoviz_gui")"
if [ -n "$trouvees" ]; then
  echo "Socket UDP ouverte hors de commun/socket_udp :"
  echo "$trouvees"
  exit 1
fi

# The search itself still sees each form (one per line of this sample).
mkdir -p "$tmp/src/commun"
cat >"$tmp/src/essai.cpp" <<'FIN'
asio::ip::udp::socket s(contexte);
asio::ip::udp::socket{contexte, asio::ip::udp::v4()};
socket_.open(asio::ip::udp::v4(), ec);
canal->socket.assign(asio::ip::udp::v4(), natif);
int d = ::socket(AF_INET, SOCK_DGRAM, 0);
SOCKET w = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
QUdpSocket q;
::WSAIoctl(s, SIO_UDP_CONNRESET, &non, sizeof non, nullptr, 0, &n, nullptr, nullptr);
FIN
echo 'asio::ip::udp::socket s(contexte); s.open(asio::ip::udp::v4());' >"$tmp/src/commun/socket_udp.cpp"
vues="$(ouvertures "$tmp/src" | cut -d: -f2 | sort -un | tr '\n' ' ')"
if [ "$vues" != "1 2 3 4 5 6 7 8 " ]; then
  echo "la recherche ne voit que les lignes $vues de l'échantillon (1 à 8 attendues, et rien de commun/socket_udp)"
  exit 1
fi
