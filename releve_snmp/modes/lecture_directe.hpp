#pragma once
// The direct reading: named copiers checked, read one after the other, summarised on the
// console, and written together into one raw result file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commun/fichier_resultat.hpp"
#include "commun/json.hpp"
#include "lecture/fiche.hpp"
#include "modes/lectures_simultanees.hpp"
#include "snmp/reglages.hpp"

namespace releve::modes {

// Every address in order: dotted IPv4 form, then the local-address rule. Throws ValeurInvalide
// at the first failure, without looking at the addresses behind it.
void valider_adresses(const std::vector<std::string>& adresses);

// The list without repeats, each address at the place of its first occurrence.
std::vector<std::string> sans_doublons(const std::vector<std::string>& adresses);

// Shows each address in turn ("Lecture de %s ..." then its summary, before the next one), while
// up to four are read at once (LecturesSimultanees, the run's own or one made for the call,
// which may already be reading some of them), and hands each record to `garder` right after its
// summary. A reading that fails with any std::exception gives the error record; an
// interruption passes.
void lire_les_machines(const std::vector<std::string>& adresses, const snmp::ReglagesSnmp& reglages,
                       const std::function<void(const lecture::FicheMachine&)>& garder);
void lire_les_machines(const std::vector<std::string>& adresses, const snmp::ReglagesSnmp& reglages,
                       LecturesSimultanees& lectures, const std::function<void(const lecture::FicheMachine&)>& garder);

// Where the raw result file may go, in the order tried: the output folder (made when missing),
// then, should it fail during the run, the default results folder beside the program, the home
// folder and the system's temporary folder.
std::vector<plateforme::DossierDeSortie> dossiers_du_releve(const std::filesystem::path& dossier);

// The raw result file "releve_<horodatage>.json" (or "_2"... when the name is taken), written
// record by record as the machines are read: the run holds only the readings in flight, and
// the file is byte for byte what one writing at the end would give.
class ReleveBrut {
public:
    // Tries the first folder before anything is read: one that cannot take the file stops the
    // run at once (plateforme::FichierResultat's failures). The file itself is opened with its
    // first octets, so that a run stopped before (Ctrl+C while a silent device is waited for)
    // leaves nothing behind; the other folders are for a failure from then on.
    ReleveBrut(std::vector<plateforme::DossierDeSortie> dossiers, const std::string& horodatage);
    void ajouter(const lecture::FicheMachine& fiche);
    // Gives the file's path. Throws the first folder's failure when no folder took the file.
    std::filesystem::path terminer();
    // The folders given up during the run, for the user to know where the file went.
    const std::vector<std::filesystem::path>& dossiers_refuses() const;

private:
    plateforme::FichierResultat& fichier();

    std::vector<plateforme::DossierDeSortie> dossiers_;
    std::string base_;
    std::optional<plateforme::FichierResultat> fichier_;
    json::Ecrivain ecrivain_{json::Forme::Fichier};
};

}  // namespace releve::modes
