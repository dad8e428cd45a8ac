#pragma once
// The service's HTTP layer as the rest of the program sees it: a request, an answer, and a table
// of routes. Modules register their routes; nothing outside http/ knows the server library.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubro::http {

struct Requete {
    std::string methode;                         // "GET", "POST"...
    std::string chemin;                          // without the query string
    std::map<std::string, std::string> entetes;  // names in lower case
    std::map<std::string, std::string> parametres;  // the query string's
    std::string corps;
    std::string adresse_distante;                // the peer's address, for the logs

    // The header's value, or nothing when the request has none.
    std::optional<std::string> entete(std::string_view nom) const;
};

struct Reponse {
    int statut = 200;
    std::string type = "text/plain; charset=utf-8";
    std::string corps;
    std::vector<std::pair<std::string, std::string>> entetes;

    static Reponse texte(int statut, std::string corps);
};

using Gestionnaire = std::function<Reponse(const Requete&)>;
// Called once the headers are in, before any of the body is read: an answer here is final and the
// body is never read (a refused token does not get to send megabytes first).
using AvantCorps = std::function<std::optional<Reponse>(const Requete&)>;

struct Route {
    std::string methode;
    std::string chemin;         // exact, or a prefix when it ends with '/'
    Gestionnaire gestionnaire;
    AvantCorps avant_corps;     // may be empty
    std::size_t corps_max = 64 * 1024;
};

class Routeur {
public:
    void ajouter(Route route);
    // The route for a method and path; nullptr when none. `autre_methode` tells a known path asked
    // with another method (405) from an unknown one (404).
    const Route* trouver(std::string_view methode, std::string_view chemin, bool* autre_methode = nullptr) const;
    // The whole request: route, size checks done by the server, and the handler's answer; the
    // fallback answers (404, 405) included.
    Reponse traiter(const Requete& r) const;

private:
    std::vector<Route> routes_;
};

}  // namespace nubro::http
