#pragma once
// The console tool's entry: options, address list, and the choice of run.
//
// principal() only glues three steps that can each be driven from a test without starting
// anything: lire_options (arguments -> options, or the status to end with), lire_fichier_adresses
// (the -f file -> addresses) and executer (options -> run -> status).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "snmp/reglages.hpp"

namespace releve::modes {

// Exit statuses of the console tool outside the client mode (which returns its own).
inline constexpr int STATUT_TERMINE = 0;
// Something the tool cannot deal with: the address file cannot be read or is not UTF-8, the
// output folder or a file cannot be written, a sweep failed for a reason other than its range.
// Reported on the error output; no raw result file is written.
inline constexpr int STATUT_ECHEC = 1;
// Refused input: a usage error, or an address or range that is malformed or not local.
inline constexpr int STATUT_REFUS = 2;

// The options as typed; nothing is checked beyond what the parser checks.
struct OptionsLigne {
    std::vector<std::string> ips;               // positional addresses, untouched
    std::string communaute = "public";
    std::optional<std::string> fichier_ips;
    std::optional<std::string> decouvrir;       // range text of -d
    bool lire_trouvees = false;
    double delai = 2.0;                         // seconds, unbounded
    std::optional<std::string> dossier;
    std::string version = "auto";               // "auto", "2c", "1" or "3"
    bool client = false;
    std::uint16_t port = 161;                   // 1..65535
    bool automatique = false;                   // the unattended run
    std::optional<std::string> societe;         // its company name
    bool planifier = false;                     // write its monthly schedule
    // The v3 user of -u, -l, -a, -A, -x, -X, -n: its passphrases are already keys.
    std::shared_ptr<const snmp::IdentifiantsV3> v3;
    std::optional<std::string> reglages_v3;     // the settings file of --reglages-v3, read by executer

    bool operator==(const OptionsLigne&) const = default;
};

// What reading the options gave: options to run, or the status to end with at once (0 after
// the help screen, 2 after a usage error).
struct ResultatOptions {
    std::optional<OptionsLigne> options;
    int statut = STATUT_TERMINE;
};

// The help screen goes to the console output; usage errors (the usage line and the parser's
// message) to `erreurs`. `arguments` excludes the program name.
ResultatOptions lire_options(const std::vector<std::string>& arguments, std::ostream& erreurs);

// The one-line usage summary, as printed on top of the help screen and of usage errors.
std::string ligne_usage();

// The --port value of both programs: an integer from 1 to 65535, a "+" sign allowed. Throws
// ValeurInvalide with the message shown as a usage error.
std::uint16_t lire_port(const std::string& texte);

// "auto" -> v2c then v1, "2c" -> v2c, "1" -> v1, "3" -> v3.
std::vector<snmp::VersionSnmp> liste_versions(std::string_view version);

// The addresses of an address file, in file order: lines end at LF, CR LF or CR; a line blank
// once trimmed is skipped; a line whose very first character is "#" is a comment; any other
// line gives its trimmed text. A leading UTF-8 byte-order mark is dropped.
// Throws std::runtime_error (French message) when the file cannot be read, is not UTF-8, is
// larger than 1 MiB or gives more than 4096 addresses (what -d reads at most).
std::vector<std::string> lire_fichier_adresses(const std::filesystem::path& fichier);
// The same rules on a text already in memory, the limit of 4096 addresses included.
std::vector<std::string> adresses_du_texte(std::string_view texte);

// The client mode's entry, replaceable so that tests can see which road a run takes.
using LanceurClient =
    std::function<int(const snmp::ReglagesSnmp& reglages, const std::optional<std::string>& dossier)>;

// Runs what the options ask for and gives the exit status. Failures the tool does not handle
// are reported on `erreurs` with STATUT_ECHEC.
int executer(const OptionsLigne& options, std::ostream& erreurs, const LanceurClient& mode_client);

// Wipes the passphrases of -A, -X and their long forms from the arguments, in the list and in
// the process's own argument memory (which other programs may read while we run).
void effacer_mots_de_passe(std::vector<std::string>& arguments, int argc, char** argv);

// Returns the exit status.
int principal(int argc, char** argv);

}  // namespace releve::modes
