#pragma once
// The document a run delivers to NUBRO (sent, kept in the outbox or saved as a file): its header,
// its machines, and its JSON object in the fixed key order. The client mode and the unattended
// run make it the same way, here.
#include <optional>
#include <string>
#include <vector>

#include "commun/json.hpp"
#include "commun/version.hpp"
#include "lecture/fiche.hpp"

namespace releve::document {

struct DocumentClient {
    std::string date;
    std::string societe;
    std::string pc;
    std::string systeme;
    std::string plage;
    std::string version_programme = VERSION_PROGRAMME;
    // Random, one per document: the service recognises a document it receives twice.
    std::string identifiant;
    std::vector<lecture::FicheMachine> machines;
};
void ecrire_json(json::Ecrivain& e, const DocumentClient& d);

// The document of a run that has just read its machines: dated now, named after this computer
// and its system, with a fresh identifiant.
DocumentClient nouveau_document(std::string societe, std::string plage, std::vector<lecture::FicheMachine> machines);

// A read record made one of the document's machines: a printer keeps its brut and gets its
// summary (resume_texte); another device loses its brut. True for a printer.
bool preparer_machine(lecture::FicheMachine& fiche);

// A device that answered with something under the Printer MIB: its record is kept whole.
bool est_une_imprimante(const lecture::FicheMachine& r);
// Exactly what afficher_resume prints for the record.
std::string resume_texte(const lecture::FicheMachine& r);

}  // namespace releve::document
