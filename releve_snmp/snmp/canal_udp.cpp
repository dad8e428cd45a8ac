/*
 * Drives one unconnected UDP socket through an asio context. ouvrir opens it on first use, envoyer
 * sends synchronously, and attendre posts one asynchronous receive into the shared buffer.
 * recevoir_avant turns that receive into a wait bounded by a deadline by running the context in
 * slices of at most TRANCHE. Each receive overwrites the buffer and source_, so a returned span is
 * only good until the next attendre. A failed receive closes the socket, and the next envoyer
 * opens a new one.
 */
#include "snmp/canal_udp.hpp"

#include <algorithm>

#include "commun/interruption.hpp"

namespace releve::snmp {

namespace {
// At least as large as any UDP payload, so a datagram is received whole.
constexpr std::size_t TAILLE_TAMPON = 65535;
// Longest uninterrupted wait of recevoir_avant: Ctrl+C is looked at between two slices.
constexpr auto TRANCHE = std::chrono::milliseconds(100);
}  // namespace

CanalUdp::CanalUdp(asio::io_context& contexte, plateforme::ReglagesUdp reglages)
    : contexte_(contexte), reglages_(reglages), socket_(contexte), tampon_(new std::uint8_t[TAILLE_TAMPON]) {}

std::error_code CanalUdp::ouvrir() {
    std::error_code ec;
    // An open socket is kept across calls. If opening fails, socket_ stays closed and ec carries
    // the reason.
    if (!socket_.is_open()) socket_ = plateforme::ouvrir_socket_udp(contexte_, reglages_, ec);
    return ec;
}

std::error_code CanalUdp::envoyer(const asio::ip::udp::endpoint& destination, std::span<const std::uint8_t> message) {
    if (auto ec = ouvrir()) return ec;
    std::error_code ec;
    socket_.send_to(asio::buffer(message.data(), message.size()), destination, 0, ec);
    return ec;
}

void CanalUdp::attendre(Reception suite) {
    socket_.async_receive_from(asio::buffer(tampon_.get(), TAILLE_TAMPON), source_,
                               [this, suite = std::move(suite)](const std::error_code& ec, std::size_t taille) {
                                   // On error the span is empty, so the callback never sees stale
                                   // buffer bytes as a datagram.
                                   suite(ec, std::span<const std::uint8_t>(tampon_.get(), ec ? 0 : taille));
                               });
}

std::optional<std::span<const std::uint8_t>> CanalUdp::recevoir_avant(Horloge::time_point limite,
                                                                      std::error_code& erreur) {
    bool fini = false;
    std::size_t taille = 0;
    erreur.clear();
    attendre([&](const std::error_code& ec, std::span<const std::uint8_t> datagramme) {
        fini = true;
        erreur = ec;
        taille = datagramme.size();
    });
    // Cancelling makes the pending receive complete with operation_aborted, or with its real
    // result if it had already finished. Running handlers until fini guarantees that the callback,
    // which captures this frame's locals by reference, has run before the function leaves.
    auto annuler = [&] {
        std::error_code ignore;
        socket_.cancel(ignore);
        contexte_.restart();
        while (!fini) contexte_.run_one();
    };
    while (!fini) {
        const auto reste = limite - Horloge::now();
        if (reste <= Horloge::duration::zero()) break;
        // run_for leaves the context stopped, and without restart the next run would return at
        // once.
        contexte_.restart();
        contexte_.run_for(std::min<Horloge::duration>(reste, TRANCHE));
        // The receive is drained before verifier_interruption, so no pending handler still refers
        // to this frame if that call leaves the function.
        if (!fini && interruption_demandee()) {
            annuler();
            verifier_interruption();
        }
    }
    // The deadline passed with the receive still pending.
    if (!fini) {
        annuler();
        // The datagram may have landed between the last slice and the cancel.
        if (erreur == asio::error::operation_aborted) {
            erreur.clear();
            return std::nullopt;
        }
    }
    if (erreur) {
        // The next exchange starts on a fresh socket.
        std::error_code ignore;
        socket_.close(ignore);
        return std::nullopt;
    }
    // taille was set by the handler, and the bytes stay in tampon_ until the next receive.
    return std::span<const std::uint8_t>(tampon_.get(), taille);
}

}  // namespace releve::snmp
