/*
 * Picks the route for a request and turns a miss into a plain-text 404 or 405. Routes are kept in
 * registration order and scanned in full on each lookup.
 */
#include "http/routeur.hpp"

#include <algorithm>

namespace nubro::http {

std::optional<std::string> Requete::entete(std::string_view nom) const {
    std::string cle(nom);
    // Header names are stored lower case, so the asked name is lowered to match any spelling.
    std::transform(cle.begin(), cle.end(), cle.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto i = entetes.find(cle);
    if (i == entetes.end()) return std::nullopt;
    return i->second;
}

Reponse Reponse::texte(int statut, std::string corps) {
    Reponse r;
    r.statut = statut;
    r.corps = std::move(corps);
    // A non-empty body always ends with a newline; an empty body stays empty.
    if (!r.corps.empty() && r.corps.back() != '\n') r.corps += '\n';
    return r;
}

void Routeur::ajouter(Route route) { routes_.push_back(std::move(route)); }

namespace {
bool chemin_convient(const Route& r, std::string_view chemin) {
    // A prefix route such as "/api/" matches "/api/" itself and anything under it.
    if (!r.chemin.empty() && r.chemin.back() == '/') return chemin.starts_with(r.chemin);
    return chemin == r.chemin;
}
}  // namespace

const Route* Routeur::trouver(std::string_view methode, std::string_view chemin, bool* autre_methode) const {
    if (autre_methode) *autre_methode = false;
    // Exact paths first, then the longest prefix.
    const Route* meilleure = nullptr;
    for (const auto& r : routes_) {
        if (!chemin_convient(r, chemin)) continue;
        // A path match under another method only marks the 405 case and never becomes the chosen
        // route.
        if (r.methode != methode) {
            if (autre_methode) *autre_methode = true;
            continue;
        }
        // An exact route replaces whatever was chosen. A prefix route replaces only a shorter
        // prefix, so for "/a/b/c" the route "/a/b/" beats "/a/", and a prefix never displaces an
        // exact match.
        if (!meilleure || r.chemin.back() != '/' || (meilleure->chemin.back() == '/' && r.chemin.size() > meilleure->chemin.size()))
            meilleure = &r;
    }
    return meilleure;
}

Reponse Routeur::traiter(const Requete& r) const {
    bool autre = false;
    const Route* route = trouver(r.methode, r.chemin, &autre);
    if (!route) {
        if (autre) return Reponse::texte(405, "méthode non acceptée");
        return Reponse::texte(404, "adresse inconnue");
    }
    return route->gestionnaire(r);
}

}  // namespace nubro::http
