/*
 * Builds the per-client document by placing the device records alongside the current time, this
 * machine's name and system, and a random identifier, and writes it all as JSON. preparer_machine
 * keeps only devices judged printers and attaches to each one a text summary captured from the
 * console output of afficher_resume.
 */
#include "document/document.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "commun/console.hpp"
#include "commun/plateforme.hpp"
#include "lecture/machine.hpp"

namespace releve::document {

void ecrire_json(json::Ecrivain& e, const DocumentClient& d) {
    e.debut_objet();
    e.membre("date", d.date);
    e.membre("societe", d.societe);
    e.membre("pc", d.pc);
    e.membre("systeme", d.systeme);
    e.membre("plage", d.plage);
    e.membre("version_programme", d.version_programme);
    e.membre("identifiant", d.identifiant);
    e.cle("machines").debut_liste();
    for (const auto& m : d.machines) lecture::ecrire_json(e, m);
    e.fin_liste();
    e.fin_objet();
}

DocumentClient nouveau_document(std::string societe, std::string plage, std::vector<lecture::FicheMachine> machines) {
    DocumentClient d;
    d.date = plateforme::horodatage_maintenant();
    d.societe = std::move(societe);
    d.pc = plateforme::nom_machine();
    d.systeme = plateforme::description_systeme();
    d.plage = std::move(plage);
    d.identifiant = plateforme::identifiant_aleatoire();
    d.machines = std::move(machines);
    return d;
}

bool preparer_machine(lecture::FicheMachine& fiche) {
    if (!est_une_imprimante(fiche)) {
        // A device that is not a printer has its raw value map released here, and the caller gets
        // false.
        fiche.brut.reset();
        return false;
    }
    fiche.resume_texte = resume_texte(fiche);
    return true;
}

bool est_une_imprimante(const lecture::FicheMachine& r) {
    if (!r.repond || !r.brut) return false;
    // Any raw OID under the Printer MIB prefix makes the device a printer; a device that did not
    // answer, or has no raw values, never is one.
    return std::any_of(r.brut->begin(), r.brut->end(),
                       [](const auto& entree) { return entree.first.starts_with("1.3.6.1.2.1.43."); });
}

std::string resume_texte(const lecture::FicheMachine& r) {
    auto tampon = std::make_shared<console::FluxTexte>();
    {
        // This is scoped so the redirection object is destroyed before the captured text is read.
        console::DetournementSortie detournement(tampon);
        lecture::afficher_resume(r);
    }
    return tampon->texte();
}

}  // namespace releve::document
