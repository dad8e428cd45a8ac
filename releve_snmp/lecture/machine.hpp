#pragma once
// Reading one device into a machine record, and printing its summary.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/valeur.hpp"
#include "lecture/constructeurs.hpp"
#include "lecture/fiche.hpp"
#include "snmp/client.hpp"

namespace releve::lecture {

// The four branches the reading is built from.
struct Branche {
    std::string_view nom;
    std::string_view oid;
};
inline constexpr std::array<Branche, 4> BRANCHES{{
    {"systeme", "1.3.6.1.2.1.1"},
    {"imprimante_standard", "1.3.6.1.2.1.43"},
    {"peripheriques", "1.3.6.1.2.1.25.3.2"},
    {"canon_prive", "1.3.6.1.4.1.1602"},
}};

// Enterprise number of sysObjectID -> brand.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 15> MARQUES_PAR_NUMERO{{
    {"1602", "Canon"},
    {"11", "HP"},
    {"367", "Ricoh"},
    {"253", "Xerox"},
    {"18334", "Konica Minolta"},
    {"1347", "Kyocera"},
    {"2435", "Brother"},
    {"641", "Lexmark"},
    {"2385", "Sharp"},
    {"1248", "Epson"},
    {"236", "Samsung"},
    {"2001", "OKI"},
    {"297", "Ricoh (Savin/Lanier)"},
    {"10642", "Toshiba TEC"},
    {"1129", "Toshiba TEC"},
}};

// Brand words looked for in sysDescr. The order decides, not the position in the text:
// "HP" before "Ricoh", "Konica" before "Minolta".
inline constexpr std::array<std::string_view, 22> MARQUES_PAR_TEXTE{
    "Canon", "HP",      "Hewlett", "Ricoh",   "Xerox",    "Konica",    "Minolta", "Kyocera",
    "Brother", "Lexmark", "Sharp",  "Epson",   "Samsung",  "OKI",       "Toshiba", "Develop",
    "Olivetti", "Gestetner", "Savin", "Lanier", "Utax", "Triumph-Adler",
};

inline constexpr const char* OID_PRT_NOM = "1.3.6.1.2.1.43.5.1.1.16";
inline constexpr const char* OID_PRT_SERIE = "1.3.6.1.2.1.43.5.1.1.17";
inline constexpr const char* OID_PRT_COMPTEUR_TOTAL = "1.3.6.1.2.1.43.10.2.1.4";
inline constexpr const char* OID_HR_DEVICE_DESCR = "1.3.6.1.2.1.25.3.2.1.3";

using Progres = std::function<void()>;

// The 57 roots, in reading order.
const std::vector<std::string>& racines_a_lire();

struct LectureBranches {
    Brut brut;
    int incompletes = 0;
    LectureConstructeur constructeur;   // the maker's subtrees, kept out of brut
};
// Walks the roots eight at a time on the one client; progres is called once per root,
// in root order, from the calling thread. The maker's subtrees go through the same pool after
// the roots, without progres and without counting in incompletes.
LectureBranches lire_branches(const snmp::ClientSnmp& client, const std::vector<std::string>& racines,
                              const Progres& progres = {},
                              const std::vector<std::string>& racines_constructeur = {});

// What follows the walks, without any exchange: warning, brut, brand, identity, supplies,
// notes and the Canon block, on a record whose agent answered (ip, repond, version_snmp set).
// The maker map follows sysObjectID's enterprise number.
void _completer_fiche(FicheMachine& fiche, const snmp::ValeursLues& identite, LectureBranches lecture);

// Every ErreurSnmp of the opening becomes a no-answer record; other failures pass through.
FicheMachine lire_machine(const std::string& ip, const snmp::ReglagesSnmp& reglages = {},
                          const Progres& progres = {});

// The brand: Canon's branch first, then the enterprise number, then a word of sysDescr.
// Values that are not texts give no clue.
std::optional<std::string> deviner_marque(const Valeur& sys_object_id, const Valeur& sys_descr,
                                          bool branche_canon_presente);
// First value of a column in OID order that is neither null nor the empty text; null when none.
Valeur _premier(const Brut& brut, std::string_view prefixe);
// Display text: null and the empty text read "non disponible".
std::string _ou_nd(const Valeur& v);

// Prints the summary to the console output.
void afficher_resume(const FicheMachine& fiche);

}  // namespace releve::lecture
