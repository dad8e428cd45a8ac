#pragma once
// The one UDP engine of the SNMP exchanges: the walk's (one exchange at a time, on a context of
// its own) and the sweep's (every probe at once, on one shared context) send, receive and sort
// their datagrams through it.
#include "commun/asio_autonome.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "commun/socket_udp.hpp"

namespace releve::snmp {

// An unconnected socket opened where every UDP socket is (commun/socket_udp, so that a device's
// "port unreachable" never turns its silence into a receive failure, on Windows too), its
// receive buffer and the source of the last datagram. Its users compare each datagram's source
// with the agent they await and read it with lire_reponse, whose request id tells a late answer
// to an earlier exchange from the one awaited.
class CanalUdp {
public:
    using Horloge = std::chrono::steady_clock;
    using Reception = std::function<void(const std::error_code&, std::span<const std::uint8_t>)>;

    CanalUdp(asio::io_context& contexte, plateforme::ReglagesUdp reglages = {});
    CanalUdp(const CanalUdp&) = delete;
    CanalUdp& operator=(const CanalUdp&) = delete;

    // Opens the socket if it is not open; the system's refusal otherwise.
    std::error_code ouvrir();
    bool ouvert() const { return socket_.is_open(); }

    // Sends `message` (opening the socket first if needed). A non-blocking channel returns
    // would_block when the system's queue is full: nothing was sent.
    std::error_code envoyer(const asio::ip::udp::endpoint& destination, std::span<const std::uint8_t> message);

    // Asks for the next datagram; `suite` gets it (valid until the next receive) or the error.
    // A receive cancelled by the channel's end or by the waits below reports operation_aborted.
    void attendre(Reception suite);

    // One datagram before `limite`, running the context: only for a channel alone on its
    // context. nullopt when the deadline passes; Ctrl+C is looked at between slices
    // (verifier_interruption). A receive failure closes the socket (the next send opens a new
    // one) and is returned as the error.
    std::optional<std::span<const std::uint8_t>> recevoir_avant(Horloge::time_point limite, std::error_code& erreur);

    // Where the last datagram received came from.
    const asio::ip::udp::endpoint& source() const { return source_; }

private:
    asio::io_context& contexte_;
    plateforme::ReglagesUdp reglages_;
    asio::ip::udp::socket socket_;
    asio::ip::udp::endpoint source_;
    // Never zero-filled: a receive writes what it reports.
    std::unique_ptr<std::uint8_t[]> tampon_;
};

}  // namespace releve::snmp
