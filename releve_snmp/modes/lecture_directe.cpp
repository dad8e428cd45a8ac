#include "modes/lecture_directe.hpp"

#include <exception>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "commun/console.hpp"
#include "commun/json.hpp"
#include "commun/plateforme.hpp"
#include "lecture/machine.hpp"
#include "reseau/adresses.hpp"

namespace releve::modes {

void valider_adresses(const std::vector<std::string>& adresses) {
    for (const auto& a : adresses) {
        reseau::analyser_ipv4(a);
        reseau::verifier_local(a);
    }
}

std::vector<std::string> sans_doublons(const std::vector<std::string>& adresses) {
    std::vector<std::string> r;
    std::unordered_set<std::string> vues;
    for (const auto& a : adresses)
        if (vues.insert(a).second) r.push_back(a);
    return r;
}

std::vector<lecture::FicheMachine> lire_les_machines(const std::vector<std::string>& adresses,
                                                     const snmp::ReglagesSnmp& reglages) {
    LecturesSimultanees lectures;
    return lire_les_machines(adresses, reglages, lectures);
}

std::vector<lecture::FicheMachine> lire_les_machines(const std::vector<std::string>& adresses,
                                                     const snmp::ReglagesSnmp& reglages,
                                                     LecturesSimultanees& lectures) {
    std::vector<std::size_t> numeros;
    for (const auto& ip : adresses) numeros.push_back(lectures.lancer({ip, reglages}));
    lectures.ordonner(adresses);

    std::vector<lecture::FicheMachine> fiches;
    fiches.reserve(adresses.size());
    for (std::size_t i = 0; i < adresses.size(); ++i) {
        const auto& ip = adresses[i];
        console::ligne();
        console::ligne("Lecture de " + ip + " ...");
        console::vider();
        lecture::FicheMachine fiche;
        try {
            fiche = lectures.attendre(numeros[i]);
        } catch (const std::exception& e) {
            // One device's failure must not cost the others' results. Interruption is no
            // std::exception and ends the run.
            fiche = lecture::fiche_erreur(ip, e.what());
        }
        fiches.push_back(std::move(fiche));
        lecture::afficher_resume(fiches.back());
        console::vider();
    }
    return fiches;
}

std::filesystem::path ecrire_releve_brut(const std::vector<lecture::FicheMachine>& fiches,
                                         const std::filesystem::path& dossier, const std::string& horodatage) {
    json::Ecrivain e(json::Forme::Fichier);
    e.debut_objet();
    e.membre("date", horodatage);
    e.cle("machines").debut_liste();
    for (const auto& f : fiches) lecture::ecrire_json(e, f);
    e.fin_liste();
    e.fin_objet();

    plateforme::creer_dossier(dossier);
    return plateforme::ecrire_fichier_nouveau(dossier, "releve_" + horodatage, ".json", e.resultat());
}

}  // namespace releve::modes
