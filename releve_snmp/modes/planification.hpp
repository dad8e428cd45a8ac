#pragma once
// The monthly unattended run, as each system's scheduler wants it described.
//
// These functions only write the definitions, from the program's own path and the options of
// the run; registering them is one command the technician runs (printed by planifier): Task
// Scheduler on Windows (monthly, up to an hour of random delay, started as soon as possible
// after a missed start, only with a network), a systemd user timer elsewhere (Persistent=true
// catches up a missed month), a launchd agent on macOS.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace releve::modes {

inline constexpr const char* NOM_TACHE = "NUBRO releve des copieurs";
inline constexpr const char* UNITE_SYSTEMD = "nubro-releve";
inline constexpr const char* ETIQUETTE_LAUNCHD = "fr.nubro.releve";

// The Task Scheduler definition (XML text; written to disk in UTF-16, as schtasks reads it).
std::string tache_windows(const std::string& programme, const std::vector<std::string>& arguments);
// One Windows command-line argument, quoted as the C runtime splits them.
std::string argument_windows(const std::string& argument);
// The systemd service and timer units.
std::string service_systemd(const std::string& programme, const std::vector<std::string>& arguments);
std::string minuteur_systemd();
// The launchd agent (property list).
std::string agent_launchd(const std::string& programme, const std::vector<std::string>& arguments);

// Writes this system's definition for the program at `programme` into `dossier` (the system's
// own place when absent: the data folder on Windows, ~/.config/systemd/user, ~/Library/
// LaunchAgents), then prints the command that registers it. Throws std::runtime_error (French)
// when a file cannot be written.
void planifier(const std::filesystem::path& programme, const std::vector<std::string>& arguments,
               const std::optional<std::filesystem::path>& dossier);

}  // namespace releve::modes
