/*
 * Checks and dedupes copier addresses, reads them several at once while showing each in list
 * order, and streams their records into one JSON file. lire_les_machines hands each record to a
 * callback such as ReleveBrut::ajouter, whose writer sends its chunks to a file opened on the
 * first chunk; terminer then closes that file once.
 */
#include "modes/lecture_directe.hpp"

#include <algorithm>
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

void lire_les_machines(const std::vector<std::string>& adresses, const snmp::ReglagesSnmp& reglages,
                       const std::function<void(const lecture::FicheMachine&)>& garder) {
    // Made for this call only, so its destructor ends what is still pending when garder or an
    // interruption throws.
    LecturesSimultanees lectures;
    lire_les_machines(adresses, reglages, lectures, garder);
}

void lire_les_machines(const std::vector<std::string>& adresses, const snmp::ReglagesSnmp& reglages,
                       LecturesSimultanees& lectures, const std::function<void(const lecture::FicheMachine&)>& garder) {
    std::vector<std::size_t> numeros;
    // Everything is queued before the first wait so that the readings overlap; an address already
    // queued gives back its existing number.
    for (const auto& ip : adresses) numeros.push_back(lectures.lancer({ip, reglages}));
    // Readings not started yet, including any queued earlier in another order, now follow the
    // display order.
    lectures.ordonner(adresses);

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
        lecture::afficher_resume(fiche);
        console::vider();
        garder(fiche);
    }
}

std::vector<plateforme::DossierDeSortie> dossiers_du_releve(const std::filesystem::path& dossier) {
    std::vector<plateforme::DossierDeSortie> r{{dossier, true},
                                               {plateforme::dossier_du_programme() / "resultats", true}};
    if (const auto maison = plateforme::dossier_personnel()) r.push_back({*maison, false});
    if (const auto temporaire = plateforme::dossier_temporaire()) r.push_back({*temporaire, false});
    return plateforme::dossiers_sans_doublons(r);
}

ReleveBrut::ReleveBrut(std::vector<plateforme::DossierDeSortie> dossiers, const std::string& horodatage)
    : dossiers_(std::move(dossiers)), base_("releve_" + horodatage) {
    // Checked now so that a refused folder stops the run before any reading; no file is created
    // yet.
    plateforme::essayer_dossier(dossiers_.front(), base_, ".json");
    ecrivain_.deverser_dans([this](std::string_view morceau) { fichier().ajouter(morceau); });
    ecrivain_.debut_objet();
    ecrivain_.membre("date", horodatage);
    ecrivain_.cle("machines").debut_liste();
}

plateforme::FichierResultat& ReleveBrut::fichier() {
    if (!fichier_) fichier_.emplace(dossiers_, base_, ".json");
    return *fichier_;
}

const std::vector<std::filesystem::path>& ReleveBrut::dossiers_refuses() const {
    static const std::vector<std::filesystem::path> aucun;
    // Before the first chunk no file was opened, so no folder was refused.
    return fichier_ ? fichier_->dossiers_refuses() : aucun;
}

void ReleveBrut::ajouter(const lecture::FicheMachine& fiche) { lecture::ecrire_json(ecrivain_, fiche); }

std::filesystem::path ReleveBrut::terminer() {
    ecrivain_.fin_liste();
    ecrivain_.fin_objet();
    // Pushes what the writer still holds into the file, so the closing brackets reach it before it
    // is closed.
    ecrivain_.deverser();
    return fichier().terminer();
}

}  // namespace releve::modes
