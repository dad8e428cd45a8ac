#pragma once
// The one place that opens the program's UDP sockets (the walks', the sweep's, the one that finds
// the local address), so that every one of them comes out prepared the same way on every system.
#include "commun/asio_autonome.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <system_error>

namespace releve::plateforme {

struct ReglagesUdp {
    // Sends that never wait for room (the sweep sends from its event loop); otherwise they wait.
    bool non_bloquant = false;
    // The receive queue asked of the system, in octets; 0 keeps its own. It may grant less,
    // which only costs what it drops.
    int file_reception = 0;
};

// An IPv4 UDP socket of `contexte`, bound to an ephemeral port of every local address. Our
// sockets are unconnected and shared by many devices in turn, so an ICMP error about one device
// (its port closed, a datagram's time to live spent) must never fail a receive: on Windows, which
// would report it to the next receive whatever it waits for, those reports are switched off here.
// On failure the socket is closed and `erreur` says why.
asio::ip::udp::socket ouvrir_socket_udp(asio::io_context& contexte, const ReglagesUdp& reglages,
                                        std::error_code& erreur);

namespace detail {
// The system's own part of the preparation (socket_udp_posix.cpp, socket_udp_windows.cpp).
std::error_code preparer_socket_udp(asio::ip::udp::socket& socket);
}  // namespace detail

}  // namespace releve::plateforme
