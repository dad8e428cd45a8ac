#pragma once
// The unattended run: the client mode's reading and document, with nobody at the keyboard.
//
// Started by the system's scheduler once a month. It asks nothing and waits for nothing: the
// company name comes from --societe or the sending configuration (SOCIETE), the ranges from the
// configuration (PLAGES) or, without them, this computer's local network. The document goes to
// the outbox first and is sent from there with whatever earlier runs left (envoi/boite_envoi.hpp);
// each run leaves one line in the log beside it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "snmp/reglages.hpp"

namespace releve::modes {

// Exit statuses of an unattended run.
// The document was sent, or kept in the outbox for the next run.
inline constexpr int AUTO_ENVOYE_OU_GARDE = 0;
// Nothing to read: no local network found and no range in the configuration.
inline constexpr int AUTO_RIEN_A_FAIRE = 1;
// Refused settings: no reception address, an unusable configuration, a range or a company name
// refused. Nothing is swept and the outbox is left alone.
inline constexpr int AUTO_REFUS = 2;
// The document could be neither sent nor kept in the outbox (it is then in a file of the home or
// temporary folder, when one takes it), or another unexpected failure.
inline constexpr int AUTO_ECHEC = 3;
// The service refused a document for good (malformed, too large...): it was moved into refuses/
// beside the outbox, and later documents went on.
inline constexpr int AUTO_DOCUMENT_REFUSE = 4;

// The name of the outbox folder inside the data folder.
inline constexpr const char* DOSSIER_A_ENVOYER = "a_envoyer";

// The company name as an unattended run and its schedule keep it: white space trimmed as a typed
// name is, blank meaning none. A name with a control character (a line end, an escape...) is
// refused (ValeurInvalide naming `origine`): it would forge lines in the log and in the
// scheduler's definitions.
std::optional<std::string> societe_reglee(const std::optional<std::string>& texte, std::string_view origine);

// reglages_v3: the settings file of the v3 user (modes/reglages_v3.hpp), read before the first
// packet; a refused file ends the run with AUTO_REFUS and its reason in the log.
int mode_automatique(const snmp::ReglagesSnmp& reglages, const std::optional<std::string>& societe,
                     const std::optional<std::filesystem::path>& reglages_v3 = std::nullopt);

// The log: "journal.txt" in the data folder, and "journal.1.txt" for the lines before it. A line
// that would take the file beyond `plafond` octets first moves it to the ".1" name (replacing
// it), so the two together never hold much more than twice the cap.
inline constexpr std::uintmax_t TAILLE_JOURNAL_MAX = 1024 * 1024;
inline constexpr const char* FICHIER_JOURNAL = "journal.txt";
// Appends one line (a line end is added) to `fichier`. Throws std::runtime_error (French) when
// it cannot.
void ajouter_au_journal(const std::filesystem::path& fichier, std::string_view ligne,
                        std::uintmax_t plafond = TAILLE_JOURNAL_MAX);

}  // namespace releve::modes
