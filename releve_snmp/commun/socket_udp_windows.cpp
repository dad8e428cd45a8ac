// Windows reports ICMP errors to unconnected UDP sockets: the next receive fails, whatever
// datagram it waits for and whoever the error was about. Both reports are switched off.
#include "commun/socket_udp.hpp"

#include "commun/systeme_windows.hpp"

#include <mswsock.h>

// Missing from MinGW's headers; the "time to live spent" sibling of SIO_UDP_CONNRESET.
#ifndef SIO_UDP_NETRESET
#define SIO_UDP_NETRESET _WSAIOW(IOC_VENDOR, 15)
#endif

namespace releve::plateforme::detail {

namespace {

std::error_code couper_rapport(SOCKET socket, DWORD reglage) {
    BOOL non = FALSE;
    DWORD octets = 0;
    if (::WSAIoctl(socket, reglage, &non, sizeof non, nullptr, 0, &octets, nullptr, nullptr) == 0) return {};
    return {::WSAGetLastError(), std::system_category()};
}

}  // namespace

std::error_code preparer_socket_udp(asio::ip::udp::socket& socket) {
    // A device's closed port (WSAECONNRESET): without this, a socket lent to the next device's
    // walk, or the sweep's shared one, would lose its next answer to another device's silence.
    if (const auto erreur = couper_rapport(socket.native_handle(), SIO_UDP_CONNRESET)) return erreur;
    // A datagram's time to live spent on the way (WSAENETRESET): the same fault, rarer. A system
    // that does not know the setting keeps its own behaviour, which is no reason to refuse a socket.
    couper_rapport(socket.native_handle(), SIO_UDP_NETRESET);
    return {};
}

}  // namespace releve::plateforme::detail
