#include "reseau/decouverte.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "commun/console.hpp"
#include "commun/erreurs.hpp"
#include "commun/interruption.hpp"
#include "commun/plateforme.hpp"
#include "commun/texte.hpp"
#include "reseau/adresses.hpp"
#include "reseau/plage.hpp"
#include "snmp/ber.hpp"
#include "snmp/client.hpp"

namespace releve::reseau {
namespace {

constexpr std::size_t SONDES_SIMULTANEES = 100;
constexpr std::size_t LARGEUR_DESCRIPTION = 80;

}  // namespace

void ecrire_json(json::Ecrivain& ecrivain, const Trouvee& trouvee) {
    ecrivain.debut_objet();
    ecrivain.membre("ip", trouvee.ip);
    ecrivain.membre("description", trouvee.description);
    ecrivain.membre("version", snmp::code_version(trouvee.version));
    ecrivain.fin_objet();
}

std::optional<Trouvee> sonder(const std::string& ip, const snmp::ReglagesSnmp& reglages) {
    try {
        const auto ouverture = snmp::ouvrir_client(ip, reglages);
        const Valeur* description = snmp::trouver(ouverture.identite, snmp::OID_SYS_DESCR);
        return Trouvee{ip,
                       description == nullptr || est_vide_ou_zero(*description) ? Valeur{std::string(SANS_DESCRIPTION)}
                                                                                 : *description,
                       ouverture.client.version()};
    } catch (const ErreurSnmp&) {
        return std::nullopt;
    }
}

std::vector<Trouvee> decouvrir(std::string_view plage, const snmp::ReglagesSnmp& reglages) {
    const std::vector<std::string> adresses = adresses_de_la_plage(plage);
    verifier_local(adresses.front());
    verifier_local(adresses.back());
    for (std::size_t i = 1; i + 1 < adresses.size(); ++i) verifier_local(adresses[i]);

    console::ligne("Recherche en cours sur " + std::to_string(adresses.size()) +
                   " adresses (cela peut prendre quelques secondes)...");
    console::vider();

    std::atomic<bool> arret{false};
    std::vector<std::future<std::optional<Trouvee>>> resultats;
    resultats.reserve(adresses.size());
    std::vector<Trouvee> trouvees;
    {
        asio::thread_pool pool(std::min(SONDES_SIMULTANEES, adresses.size()));
        for (const std::string& ip : adresses) {
            auto tache = std::make_shared<std::packaged_task<std::optional<Trouvee>()>>(
                [&arret, &ip, &reglages]() -> std::optional<Trouvee> {
                    if (arret.load()) return std::nullopt;
                    try {
                        verifier_interruption();
                        return sonder(ip, reglages);
                    } catch (...) {
                        arret.store(true);
                        throw;
                    }
                });
            resultats.push_back(tache->get_future());
            asio::post(pool, [tache] { (*tache)(); });
        }
        try {
            for (auto& resultat : resultats)
                if (auto trouvee = resultat.get()) trouvees.push_back(std::move(*trouvee));
        } catch (...) {
            // Skip what has not started, let what runs finish, then pass the failure on.
            arret.store(true);
            pool.join();
            throw;
        }
        pool.join();
    }
    std::stable_sort(trouvees.begin(), trouvees.end(),
                     [](const Trouvee& a, const Trouvee& b) { return snmp::cle_inferieure(a.ip, b.ip); });
    return trouvees;
}

std::string ligne_de_liste(const Trouvee& trouvee) {
    std::string description = texte_valeur(trouvee.description);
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
                                      const std::filesystem::path& dossier, const std::string& horodatage) {
    auto balayage = reglages;
    // "!(delai < 1)" also turns a NaN into the one-second cap.
    if (!(balayage.delai < 1.0)) balayage.delai = 1.0;
    std::vector<Trouvee> trouvees = decouvrir(plage, balayage);

    console::ligne();
    console::ligne(std::to_string(trouvees.size()) + " machine(s) répondent en SNMP :");
    for (const auto& trouvee : trouvees) console::ligne(ligne_de_liste(trouvee));
    if (trouvees.empty())
        console::ligne("  (aucune). Vérifiez la plage, la communauté (-c) et que le SNMP est activé.");

    std::filesystem::create_directories(dossier);
    const auto fichier = plateforme::ecrire_fichier_nouveau(dossier, "decouverte_" + horodatage, ".json",
                                                            document_decouverte(horodatage, plage, trouvees));
    console::ligne("Liste enregistrée dans : " + plateforme::texte_chemin(fichier));
    return trouvees;
}

}  // namespace releve::reseau
