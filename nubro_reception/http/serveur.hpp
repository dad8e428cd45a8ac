#pragma once
// The HTTP(S) server: libmicrohttpd does the connections, their limits and TLS; each complete
// request goes through the route table.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "http/routeur.hpp"

namespace nubro::http {

struct ErreurServeur : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ReglagesServeur {
    std::string adresse = "127.0.0.1";   // IPv4, dotted
    std::uint16_t port = 8443;           // 0: any free port (tests)
    std::optional<std::string> certificat_pem;  // both or neither: HTTPS
    std::optional<std::string> cle_pem;
    unsigned connexions_max = 128;
    // 0: no cap per address (behind a reverse proxy every connection comes from it).
    unsigned connexions_par_adresse = 32;
    // A connection that sends nothing for this long is closed (also during the TLS handshake).
    std::chrono::seconds inactivite{15};
    // A request whose body takes longer than this is cut, however steadily it trickles.
    std::chrono::seconds duree_corps_max{120};
    // A connection that has not sent a whole request line and headers this long after it opened
    // (or after its previous answer) is cut, however steadily they trickle.
    std::chrono::seconds duree_entetes_max{30};
    // Headers and the request line: what one connection may hold before its body.
    std::size_t memoire_connexion = 32 * 1024;
    unsigned fils = 4;
};

class ServeurHttp {
public:
    // Listens at once; ErreurServeur with a French reason when it cannot.
    ServeurHttp(const Routeur& routeur, ReglagesServeur reglages);
    ~ServeurHttp();
    ServeurHttp(const ServeurHttp&) = delete;
    ServeurHttp& operator=(const ServeurHttp&) = delete;

    std::uint16_t port() const;
    bool https() const;

    struct Etat;  // the library's side, in serveur.cpp

private:
    std::unique_ptr<Etat> etat_;
};

}  // namespace nubro::http
