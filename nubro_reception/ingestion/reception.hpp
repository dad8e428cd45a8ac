#pragma once
// The one route a customer's token opens: POST /api/releve adds a document for that customer,
// and answers nothing but whether it was kept.
#include <atomic>
#include <chrono>

#include "http/routeur.hpp"
#include "ingestion/document_recu.hpp"
#include "stockage/depot.hpp"

namespace nubro::ingestion {

inline constexpr const char* CHEMIN_RELEVE = "/api/releve";

struct ReglagesReception {
    Limites limites;
    // Documents being stored at once; beyond, senders are told to come back (503).
    // The database writes one at a time anyway; a few more keep it busy without piling up
    // parsed documents in memory.
    int en_cours_max = 8;
    std::chrono::seconds reessayer_apres{60};
};

class Reception {
public:
    Reception(stockage::Depot& depot, ReglagesReception reglages = {});
    void enregistrer_routes(http::Routeur& routeur);

    // The steps, reachable by the tests without a server.
    std::optional<http::Reponse> verifier_entetes(const http::Requete& r) const;
    http::Reponse recevoir(const http::Requete& r);

private:
    http::Reponse indisponible(const std::string& raison) const;
    std::optional<std::int64_t> client(const http::Requete& r) const;

    stockage::Depot& depot_;
    ReglagesReception reglages_;
    std::atomic<int> en_cours_{0};
};

}  // namespace nubro::ingestion
