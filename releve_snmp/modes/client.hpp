#pragma once
// The guided reading of the whole local network, for a customer who knows nothing of SNMP.
#include <optional>
#include <string>
#include <vector>

#include "commun/json.hpp"
#include "commun/verrouille.hpp"
#include "lecture/fiche.hpp"
#include "snmp/reglages.hpp"

namespace releve::modes {

// How the latest run ended, for the window program.
struct DernierResultat {
    bool envoye = false;
    std::optional<std::string> fichier;
    int copieurs = 0;
};

// Written by the run's thread; the window reads it only after the run's end message.
extern Verrouille<DernierResultat> DERNIER_RESULTAT;

// Run statuses: 0 sent or saved, 1 nothing to do or no folder took the result file, 2 a range or
// address refused.
int mode_client(const snmp::ReglagesSnmp& reglages, const std::optional<std::string>& dossier,
                const std::optional<std::string>& societe);

// The console wrapper: 1 on Ctrl+C, 3 on an unexpected error; always waits for Enter.
int lancer_mode_client(const snmp::ReglagesSnmp& reglages, const std::optional<std::string>& dossier);

// The Desktop folder of the home folder when it exists, else the home folder.
std::string dossier_de_sortie();

}  // namespace releve::modes
