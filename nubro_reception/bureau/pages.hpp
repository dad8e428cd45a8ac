#pragma once
// The desk's page frame, its style sheet and the monthly chart, drawn as SVG by the server.
#include <string>
#include <vector>

#include "bureau/calculs.hpp"
#include "http/routeur.hpp"
#include "stockage/depot_bureau.hpp"

namespace nubro::bureau {

// Headers every desk answer carries: no script anywhere, no framing, no referrer.
void proteger(http::Reponse& r);

// A whole page; `contenu` is HTML already escaped. Without a session: the sign-in frame.
http::Reponse page(int statut, const std::string& titre, const std::string& contenu,
                   const stockage::SessionBureau* session);
http::Reponse redirection(const std::string& vers);
http::Reponse feuille_de_style();

// Bars of N&B and colour pages per month.
std::string graphique_mensuel(const std::vector<Mois>& mois);

// "Konica Minolta bizhub C250i", escaped, for tables and titles.
std::string nom_machine(const stockage::MachineBureau& m);
std::string nom_machine_brut(const stockage::MachineBureau& m);   // not escaped: for page()'s title

}  // namespace nubro::bureau
