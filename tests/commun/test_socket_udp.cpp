// The one place that opens the program's UDP sockets: what every socket gets from it. Built for
// Linux and for Windows (run there under Wine).
#include <gtest/gtest.h>

#include "commun/socket_udp.hpp"

#include <asio/buffer.hpp>

#include <array>
#include <chrono>

#if defined(_WIN32)
#include <mswsock.h>
#endif

namespace {

using releve::plateforme::ouvrir_socket_udp;
using releve::plateforme::ReglagesUdp;

TEST(SocketUdp, OuvertSurUnPortEphemereEtBloquantSelonLaDemande) {
    asio::io_context contexte;
    for (const bool non_bloquant : {false, true}) {
        SCOPED_TRACE(non_bloquant);
        std::error_code ec;
        auto socket = ouvrir_socket_udp(contexte, {.non_bloquant = non_bloquant, .file_reception = 1 << 16}, ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_TRUE(socket.is_open());
        const auto local = socket.local_endpoint();
        EXPECT_TRUE(local.address().is_v4());
        EXPECT_TRUE(local.address().is_unspecified());
        EXPECT_NE(local.port(), 0);
        EXPECT_EQ(socket.non_blocking(), non_bloquant);
        asio::socket_base::receive_buffer_size file;
        socket.get_option(file);
        EXPECT_GE(file.value(), 1 << 16);
    }
}

// What a walk meets on a device whose SNMP port is closed: a port unreachable message comes back,
// and the wait for an answer must end in silence, not in a failed receive (Windows fails it unless
// told not to; the other systems never report it on an unconnected socket).
TEST(SocketUdp, UnPortFermeSeTaitSansFaireEchouerLaReceptionSuivante) {
    asio::io_context contexte;
    std::error_code ec;
    auto ferme = ouvrir_socket_udp(contexte, {}, ec);
    ASSERT_FALSE(ec) << ec.message();
    const asio::ip::udp::endpoint personne(asio::ip::make_address_v4("127.0.0.1"), ferme.local_endpoint().port());
    ferme.close();

    auto socket = ouvrir_socket_udp(contexte, {}, ec);
    ASSERT_FALSE(ec) << ec.message();
    std::array<std::uint8_t, 64> tampon{};
    asio::ip::udp::endpoint source;
    for (int essai = 0; essai < 2; ++essai) {
        SCOPED_TRACE(essai);
        socket.send_to(asio::buffer("?", 1), personne, 0, ec);
        ASSERT_FALSE(ec) << ec.message();
        bool fini = false;
        std::error_code recu;
        socket.async_receive_from(asio::buffer(tampon), source, [&](const std::error_code& e, std::size_t) {
            fini = true;
            recu = e;
        });
        contexte.restart();
        contexte.run_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(fini) << recu.message();
        socket.cancel();
        contexte.restart();
        contexte.run();
    }
}

#if defined(_WIN32)
TEST(SocketUdp, LesRapportsDErreursIcmpSontCoupesSousWindows) {
    asio::io_context contexte;
    std::error_code ec;
    auto socket = ouvrir_socket_udp(contexte, {}, ec);
    ASSERT_FALSE(ec) << ec.message();
    // The setting can only be written, not read back: writing it again must be accepted on the
    // socket as prepared (a socket of another kind, or a layer that refuses it, fails here).
    BOOL non = FALSE;
    DWORD octets = 0;
    EXPECT_EQ(::WSAIoctl(socket.native_handle(), SIO_UDP_CONNRESET, &non, sizeof non, nullptr, 0, &octets, nullptr,
                         nullptr),
              0)
        << ::WSAGetLastError();
}
#endif

}  // namespace
