#pragma once
// The service's store: customers, tokens and received documents, over SQLite or PostgreSQL.
// Other modules add their own queries through avec_connexion / en_ecriture, with the same
// bound-parameter SQL; nothing else opens the database.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stockage/base.hpp"
#include "stockage/modele.hpp"

namespace nubro::stockage {

struct ClientCree {
    std::int64_t id;
    std::string nom;
    std::string jeton;   // in clear: shown once, never stored
};

struct ResumeClient {
    std::int64_t id;
    std::string nom;
    std::string cree_le;
    bool jeton_actif;
    std::int64_t documents;
    std::optional<std::string> dernier_recu;
};

enum class Enregistrement { nouveau, deja_recu };

// 48 lower-case hexadecimal digits from the system's random source (24 bytes, 192 bits).
std::string nouveau_jeton();
bool forme_de_jeton(std::string_view texte);
// SHA-256 of the token's text: what the database keeps and looks up.
Octets empreinte_jeton(std::string_view jeton);

// The current time as the database keeps it: 'YYYY-MM-DD HH:MM:SS' in UTC.
std::string maintenant_utc();

class Depot {
public:
    // `connexions`: how many connections are open at most; a request that waits for one longer
    // than `attente` gets BaseIndisponible.
    Depot(std::unique_ptr<Source> source, std::size_t connexions = 4,
          std::chrono::milliseconds attente = std::chrono::seconds(10));
    ~Depot();

    // Applies the migrations the database lacks; returns the schema's version after it.
    int migrer();
    int version_schema();

    ClientCree creer_client(const std::string& nom);
    // A fresh token for the customer; its former tokens stop working. Nothing when unknown.
    std::optional<std::string> renouveler_jeton(const std::string& nom);
    // False when no customer has that name.
    bool revoquer(const std::string& nom);
    std::vector<ResumeClient> lister_clients();
    // The customer a valid, unrevoked token belongs to.
    std::optional<std::int64_t> client_du_jeton(std::string_view jeton);

    // The document and its meters in one transaction, committed before this returns. The same
    // identifiant from the same customer is stored once, whichever instance receives it.
    Enregistrement enregistrer(std::int64_t client, const DocumentRecu& d, std::string_view corps_brut);

    // The raw document as received, decompressed.
    std::optional<std::string> document_brut(std::int64_t client, const std::string& identifiant);

    template <class F>
    auto avec_connexion(F&& f) {
        Bail b(*this);
        return f(*b.connexion);
    }
    // f inside one write transaction; rolled back if f throws.
    template <class F>
    auto en_ecriture(F&& f) {
        Bail b(*this);
        b.connexion->debut_ecriture();
        try {
            if constexpr (std::is_void_v<decltype(f(*b.connexion))>) {
                f(*b.connexion);
                b.connexion->valider();
            } else {
                auto r = f(*b.connexion);
                b.connexion->valider();
                return r;
            }
        } catch (...) {
            b.connexion->annuler();
            throw;
        }
    }

    std::string description() const;

private:
    struct Travail;
    static constexpr std::size_t LOT_MAX = 64;
    void executer_lot(std::vector<Travail*>& lot);

    struct Bail {
        explicit Bail(Depot& d);
        ~Bail();
        Depot& depot;
        std::unique_ptr<Connexion> connexion;
        bool rendre = true;
    };
    std::unique_ptr<Connexion> prendre();
    void rendre(std::unique_ptr<Connexion> c);

    std::unique_ptr<Source> source_;
    std::size_t connexions_max_;
    std::chrono::milliseconds attente_;
    std::mutex verrou_;
    std::condition_variable libre_;
    std::vector<std::unique_ptr<Connexion>> inactives_;
    std::size_t ouvertes_ = 0;

    // The documents waiting for the next commit (SQLite).
    std::mutex lot_verrou_;
    std::condition_variable lot_fini_;
    std::vector<Travail*> file_;
    bool ecrivain_actif_ = false;
};

// The store a command line names: "postgresql://..." (or "postgres://...") for PostgreSQL, else
// a data folder holding the SQLite file (made if missing, readable by its owner only).
std::unique_ptr<Depot> ouvrir_depot(const std::string& cible, std::size_t connexions = 4);

}  // namespace nubro::stockage
