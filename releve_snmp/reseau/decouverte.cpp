/*
 * Turns a range text into the list of devices that answer SNMP. decouvrir checks every address
 * against the local rule, caps the wait, hands the list to detail::balayer and sorts what answered
 * by address. liste_decouverte wraps it for the console: it prints one ligne_de_liste per device
 * and saves document_decouverte, built with ecrire_json, as a new file.
 */
#include "reseau/decouverte.hpp"

#include <algorithm>

#include "commun/console.hpp"
#include "commun/plateforme.hpp"
#include "commun/texte.hpp"
#include "reseau/adresses.hpp"
#include "reseau/balayage.hpp"
#include "reseau/plage.hpp"
#include "snmp/client.hpp"

namespace releve::reseau {
namespace {

// Characters of a description kept on a listing line; the cut happens before line breaks are
// escaped.
constexpr std::size_t LARGEUR_DESCRIPTION = 80;

}  // namespace

void ecrire_json(json::Ecrivain& ecrivain, const Trouvee& trouvee) {
    ecrivain.debut_objet();
    ecrivain.membre("ip", trouvee.ip);
    ecrivain.membre("description", trouvee.description);
    ecrivain.membre("version", snmp::code_version(trouvee.version));
    ecrivain.fin_objet();
}

std::vector<Trouvee> decouvrir(std::string_view plage, const snmp::ReglagesSnmp& reglages,
                               const std::function<void(const Trouvee&)>& des_qu_une_repond) {
    // Never empty: analyser_plage always yields at least one address, so front and back below are
    // valid, and an oversized range has already thrown.
    const std::vector<std::string> adresses = adresses_de_la_plage(plage);
    verifier_local(adresses.front());
    verifier_local(adresses.back());
    // The middle loop skips both ends, so each address is checked exactly once, the ends first.
    for (std::size_t i = 1; i + 1 < adresses.size(); ++i) verifier_local(adresses[i]);

    console::ligne("Recherche en cours sur " + std::to_string(adresses.size()) +
                   " adresses (cela peut prendre quelques secondes)...");
    console::vider();

    // A copy, so the caller's settings keep their own wait; a 5.0 second wait becomes 1.0 here,
    // and 0.3 stays 0.3.
    auto balayage = reglages;
    // "!(delai < max)" also turns a NaN into the cap.
    if (!(balayage.delai < ATTENTE_MAXIMALE_BALAYAGE)) balayage.delai = ATTENTE_MAXIMALE_BALAYAGE;
    std::vector<Trouvee> trouvees;
    for (auto& resultat : detail::balayer(adresses, balayage, des_qu_une_repond))
        if (resultat) trouvees.push_back(std::move(*resultat));
    std::stable_sort(trouvees.begin(), trouvees.end(),
                     [](const Trouvee& a, const Trouvee& b) { return snmp::cle_inferieure(a.ip, b.ip); });
    return trouvees;
}

std::string ligne_de_liste(const Trouvee& trouvee) {
    std::string description = texte_valeur(trouvee.description);
    // A multi-line description folds into one line before the 80-character cut.
    std::replace(description.begin(), description.end(), '\n', ' ');
    // A carriage return would let the device overwrite the line on the screen.
    return "  " + texte::a_gauche(trouvee.ip, 16) + " " +
           texte::sauts_echappes(texte::debut(description, LARGEUR_DESCRIPTION));
}

std::string document_decouverte(const std::string& horodatage, const std::string& plage,
                                const std::vector<Trouvee>& trouvees) {
    json::Ecrivain ecrivain(json::Forme::Fichier);
    ecrivain.debut_objet();
    ecrivain.membre("date", horodatage);
    ecrivain.membre("plage", plage);
    ecrivain.cle("machines");
    ecrivain.debut_liste();
    for (const auto& trouvee : trouvees) ecrire_json(ecrivain, trouvee);
    ecrivain.fin_liste();
    ecrivain.fin_objet();
    return ecrivain.resultat();
}

std::vector<Trouvee> liste_decouverte(const std::string& plage, const snmp::ReglagesSnmp& reglages,
                                      const std::filesystem::path& dossier, const std::string& horodatage,
                                      const std::function<void(const Trouvee&)>& des_qu_une_repond) {
    std::vector<Trouvee> trouvees = decouvrir(plage, reglages, des_qu_une_repond);

    console::ligne();
    console::ligne(std::to_string(trouvees.size()) + " machine(s) répondent en SNMP :");
    for (const auto& trouvee : trouvees) console::ligne(ligne_de_liste(trouvee));
    if (trouvees.empty())
        console::ligne("  (aucune). Vérifiez la plage, la communauté (-c) et que le SNMP est activé.");

    plateforme::creer_dossier(dossier);
    // Never overwrites: a taken name gets a numbered variant, and the returned path is the one
    // actually written.
    const auto fichier = plateforme::ecrire_fichier_nouveau(dossier, "decouverte_" + horodatage, ".json",
                                                            document_decouverte(horodatage, plage, trouvees));
    console::ligne("Liste enregistrée dans : " + plateforme::texte_chemin(fichier));
    return trouvees;
}

}  // namespace releve::reseau
