#pragma once
// The desk: French pages for NUBRO's staff under /bureau/, served by the same program. Every page
// but the sign-in form needs a session; every form carries the session's token.
#include <memory>
#include <mutex>
#include <string>

#include "bureau/acces.hpp"
#include "bureau/calculs.hpp"
#include "http/routeur.hpp"
#include "stockage/depot.hpp"

namespace nubro::bureau {

struct ReglagesBureau {
    ReglagesAcces acces;
    // The address customers send to, written in their config_envoi.json; empty: proposed from the
    // request's Host, for staff to correct before downloading.
    std::string url_reception;
};

class Bureau {
public:
    Bureau(stockage::Depot& depot, ReglagesBureau reglages = {});
    void enregistrer_routes(http::Routeur& routeur);
    // Any request under /bureau/, reachable by the tests without a server.
    http::Reponse traiter(const http::Requete& r);

private:
    http::Reponse lire(const http::Requete& r, const stockage::SessionBureau& s);
    http::Reponse ecrire(const http::Requete& r, const stockage::SessionBureau& s);
    http::Reponse connexion(const http::Requete& r);
    http::Reponse page_connexion(int statut, const std::string& message);

    http::Reponse clients(const stockage::SessionBureau& s);
    http::Reponse client(const http::Requete& r, const stockage::SessionBureau& s);
    http::Reponse machine(const http::Requete& r, const stockage::SessionBureau& s);
    http::Reponse facturation(const http::Requete& r, const stockage::SessionBureau& s, bool csv);
    http::Reponse alertes(const stockage::SessionBureau& s, const std::string& message = {});
    http::Reponse nouveau_client(const stockage::SessionBureau& s, int statut = 200, const std::string& message = {});
    http::Reponse creer_client(const http::Requete& r, const std::map<std::string, std::string>& f,
                               const stockage::SessionBureau& s);
    http::Reponse config_envoi(const std::map<std::string, std::string>& f);
    http::Reponse changer_seuils(const std::map<std::string, std::string>& f, const stockage::SessionBureau& s);

    std::shared_ptr<const Alertes> alertes_a_jour(const Seuils& s, const std::vector<stockage::ClientBureau>& clients);

    stockage::Depot& depot_;
    ReglagesBureau reglages_;
    Acces acces_;
    std::mutex verrou_alertes_;
    std::string cle_alertes_;
    std::shared_ptr<const Alertes> alertes_;
};

// The billing CSV for these lines, as a French spreadsheet opens it.
std::string csv_facturation(const std::vector<stockage::LigneFacturation>& lignes);

}  // namespace nubro::bureau
