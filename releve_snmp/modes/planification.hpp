#pragma once
// The monthly unattended run, as each system's scheduler wants it described.
//
// These functions only write the definitions, from the program's own path and the options of
// the run; registering them is one command the technician runs (printed by planifier): Task
// Scheduler on Windows (monthly, up to an hour of random delay, started as soon as possible
// after a missed start, only with a network), a systemd user timer elsewhere (Persistent=true
// catches up a missed month), a launchd agent on macOS. A text a definition cannot carry as it
// is gets the format's own escape, or is refused (ValeurInvalide) where the format or its
// reader has none: no argument can add a line or a setting to a definition.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace releve::modes {

inline constexpr const char* NOM_TACHE = "NUBRO releve des copieurs";
inline constexpr const char* UNITE_SYSTEMD = "nubro-releve";
inline constexpr const char* ETIQUETTE_LAUNCHD = "fr.nubro.releve";

// The Task Scheduler definition (XML text; written to disk in UTF-16, as schtasks reads it).
// Refuses the control characters other than tab and line ends, and a text that is not UTF-8.
std::string tache_windows(const std::string& programme, const std::vector<std::string>& arguments);
// One Windows command-line argument, quoted as the C runtime splits them.
std::string argument_windows(const std::string& argument);
// The systemd service and timer units. Refuses a NUL anywhere, and in the program's path what
// systemd refuses there (control characters, quotes, backslashes).
std::string service_systemd(const std::string& programme, const std::vector<std::string>& arguments);
std::string minuteur_systemd();
// The launchd agent (property list), tied to the application bundle by its identifier. Refuses
// what tache_windows refuses.
std::string agent_launchd(const std::string& programme, const std::vector<std::string>& arguments);
// Whether a program is the one inside an application bundle (<name>.app/Contents/MacOS/), which
// carries the bundle's identity and so its permission for the local network.
bool dans_un_paquet_mac(const std::string& programme);

// Writes this system's definition for the program at `programme` (the running program: a task
// must start a file that exists) into `dossier` (the system's own place when absent: the data
// folder on Windows, ~/.config/systemd/user, ~/Library/LaunchAgents), each file replaced whole,
// then prints the command that registers it from there. Throws std::runtime_error (French) when
// the program is not a file or a file cannot be written, ValeurInvalide when a definition, or a
// printed command, cannot carry a text (a folder with a control character...); nothing is
// written then.
void planifier(const std::filesystem::path& programme, const std::vector<std::string>& arguments,
               const std::optional<std::filesystem::path>& dossier);

}  // namespace releve::modes
