/*
 * Opens an IPv4 UDP socket bound to an ephemeral port, running each preparation step only while
 * the previous ones succeeded; the first failure closes the socket and is left in `erreur`.
 */
#include "commun/socket_udp.hpp"

namespace releve::plateforme {

asio::ip::udp::socket ouvrir_socket_udp(asio::io_context& contexte, const ReglagesUdp& reglages,
                                        std::error_code& erreur) {
    asio::ip::udp::socket socket(contexte);
    erreur.clear();
    socket.open(asio::ip::udp::v4(), erreur);
    if (!erreur) socket.bind(asio::ip::udp::endpoint(asio::ip::udp::v4(), 0), erreur);
    if (!erreur && reglages.non_bloquant) socket.non_blocking(true, erreur);
    if (!erreur) erreur = detail::preparer_socket_udp(socket);
    if (erreur) {
        std::error_code ignore;
        socket.close(ignore);
        return socket;
    }
    // This is set after the failure check and its error is ignored, because a smaller queue is no
    // reason to refuse the socket.
    if (reglages.file_reception > 0) {
        std::error_code ignore;
        socket.set_option(asio::socket_base::receive_buffer_size(reglages.file_reception), ignore);
    }
    return socket;
}

}  // namespace releve::plateforme
