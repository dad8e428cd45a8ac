#pragma once
// The unattended run: the client mode's reading and document, with nobody at the keyboard.
//
// Started by the system's scheduler once a month. It asks nothing and waits for nothing: the
// company name comes from --societe or the sending configuration (SOCIETE), the ranges from the
// configuration (PLAGES) or, without them, this computer's local network. Documents that cannot
// be sent go to an outbox in the program's data folder and are sent, oldest first, by the next
// runs; each run leaves one line in the log beside it (boite_envoi.hpp).
#include <optional>
#include <string>

#include "snmp/reglages.hpp"

namespace releve::modes {

// Exit statuses of an unattended run.
// The document was sent, or kept in the outbox for the next run.
inline constexpr int AUTO_ENVOYE_OU_GARDE = 0;
// Nothing to read: no local network found and no range in the configuration.
inline constexpr int AUTO_RIEN_A_FAIRE = 1;
// Refused settings: no reception address, an unusable configuration, a range refused.
inline constexpr int AUTO_REFUS = 2;
// The document could neither be sent nor kept (the data folder cannot be written), or another
// unexpected failure.
inline constexpr int AUTO_ECHEC = 3;

// The name of the outbox folder inside the data folder.
inline constexpr const char* DOSSIER_A_ENVOYER = "a_envoyer";

int mode_automatique(const snmp::ReglagesSnmp& reglages, const std::optional<std::string>& societe);

}  // namespace releve::modes
