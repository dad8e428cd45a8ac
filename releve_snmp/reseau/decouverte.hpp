#pragma once
// Discovery: which addresses of a range answer SNMP, and the listing of the console's -d.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/json.hpp"
#include "commun/valeur.hpp"
#include "snmp/reglages.hpp"

namespace releve::reseau {

inline constexpr const char* SANS_DESCRIPTION = "(répond, sans description)";
// The description of a device that answered only the v3 probe and could not be read.
inline constexpr const char* V3_SEULEMENT = "SNMPv3 seulement";

// One device found. JSON keys in this order: ip, description, version (a number).
struct Trouvee {
    std::string ip;
    Valeur description;  // sysDescr, or SANS_DESCRIPTION when null, empty or 0
    // The version that answered, written as its number (1 = v2c, 0 = v1, 3 = v3).
    snmp::VersionSnmp version;
    // Answered only a v3 probe (a Report with its engine id), without v3 settings to read it, or
    // with settings it refused (the reason then follows V3_SEULEMENT in the description). Never
    // read: a second credential attempt is never made.
    bool v3_seulement = false;
};
void ecrire_json(json::Ecrivain& ecrivain, const Trouvee& trouvee);

// The longest wait of a sweep, whatever the run's wait: live devices answer within
// milliseconds, and a silent range costs two waits per version.
inline constexpr double ATTENTE_MAXIMALE_BALAYAGE = 1.0;

// The addresses of a range to sweep, once everything that can be wrong with it was refused
// (ValeurInvalide): the text, the size (at most 4096), then the local-address rule on the first
// address, the last one and every other one in ascending order (local blocks are not
// contiguous, so two local ends can frame public addresses).
std::vector<std::string> verifier_plage(std::string_view plage);

// Sweeps a range. Everything that can be wrong with the range is refused before the first
// probe (verifier_plage). Then prints the progress line and probes every address at once, each
// as ouvrir_client would (with the smaller of the settings' wait and ATTENTE_MAXIMALE_BALAYAGE),
// through one event loop on the calling thread and one socket per version, sends paced at 128
// datagrams per millisecond at most: a range where nothing answers takes (1 + 1 retry) waits
// per version, whatever its size, with a handful of descriptors. Beside v2c and v1, at the same
// time and on a socket of its own, every address gets a v3 probe that carries no credential: an
// address that answers only that is found as V3_SEULEMENT. With v3 in the settings (then alone),
// the probe goes first and each address that answers it is opened once with the settings' user.
// des_qu_une_repond is never called with a V3_SEULEMENT device. Found devices come back in
// ascending address order; des_qu_une_repond, when given, is called on the calling thread with
// each one as soon as it answers, so that its reading may start while the sweep still waits for
// the silent addresses. Ctrl+C ends the sweep within 100 ms with Interruption; any other failure
// (des_qu_une_repond's included) passes to the caller likewise.
std::vector<Trouvee> decouvrir(std::string_view plage, const snmp::ReglagesSnmp& reglages = {},
                               const std::function<void(const Trouvee&)>& des_qu_une_repond = {});

// The console's -d step: sweeps (decouvrir), prints the listing, creates dossier (with its
// parents, plateforme::creer_dossier) and writes "decouverte_<horodatage>.json" in it (with
// "_2", "_3"... when the name is taken), prints where, and returns the found list. A bad range
// throws ValeurInvalide before anything is printed or written.
std::vector<Trouvee> liste_decouverte(const std::string& plage, const snmp::ReglagesSnmp& reglages,
                                      const std::filesystem::path& dossier, const std::string& horodatage,
                                      const std::function<void(const Trouvee&)>& des_qu_une_repond = {});

// One line of the listing: "  %-16s %s", the description on one line and cut to 80 characters.
std::string ligne_de_liste(const Trouvee& trouvee);
// The discovery file's text (JSON file form).
std::string document_decouverte(const std::string& horodatage, const std::string& plage,
                                const std::vector<Trouvee>& trouvees);

}  // namespace releve::reseau
