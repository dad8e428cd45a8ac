#pragma once
// The direct reading: named copiers checked, read one after the other, summarised on the
// console, and written together into one raw result file.
#include <filesystem>
#include <string>
#include <vector>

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
// which may already be reading some of them). A reading that fails with any std::exception
// gives the error record; an interruption passes.
std::vector<lecture::FicheMachine> lire_les_machines(const std::vector<std::string>& adresses,
                                                     const snmp::ReglagesSnmp& reglages);
std::vector<lecture::FicheMachine> lire_les_machines(const std::vector<std::string>& adresses,
                                                     const snmp::ReglagesSnmp& reglages,
                                                     LecturesSimultanees& lectures);

// Writes "releve_<horodatage>.json" into the folder (created with its parents when missing), or
// "releve_<horodatage>_2.json"... when that name is taken, and gives its path. Throws on failure,
// leaving no file behind; nothing is printed.
std::filesystem::path ecrire_releve_brut(const std::vector<lecture::FicheMachine>& fiches,
                                         const std::filesystem::path& dossier, const std::string& horodatage);

}  // namespace releve::modes
