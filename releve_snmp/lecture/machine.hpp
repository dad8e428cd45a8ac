#pragma once
// Reading one device into a machine record, and printing its summary.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/ouvriers.hpp"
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

// MARQUES_PAR_NUMERO, the brands by enterprise number, is in constructeurs.hpp with the
// makers' counter maps.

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

// Octets of raw values (OID texts and values) one machine reading keeps at most, all roots
// together: far above any real copier (a few hundred kilobytes), low enough that a device
// handing out huge values for ever cannot take the memory the other devices need. The walks
// stop there and the record gets the "Lecture incomplète" warning.
inline constexpr std::size_t BUDGET_OCTETS_MACHINE = std::size_t{16} << 20;

// How long one machine reading may take at most, from its first packet: far above what the
// slowest real copier needs (under two seconds, measured on a loaded computer), so that only a
// device that drips its answers or serves an endless table meets it. Its walks then stop with a
// problem text, and the record gets the "Lecture incomplète" warning and a note. The
// RELEVE_DUREE_LECTURE variable (seconds, from 1 to a day, a point as decimal separator)
// replaces it, for tests and very slow devices.
inline constexpr std::chrono::seconds DUREE_MAXIMALE_LECTURE{300};
inline constexpr const char* VARIABLE_DUREE_LECTURE = "RELEVE_DUREE_LECTURE";
inline constexpr std::chrono::seconds DUREE_LECTURE_MIN{1};
inline constexpr std::chrono::seconds DUREE_LECTURE_MAX{86400};
// The variable's value when it is set; throws ValeurInvalide (French, naming the variable and
// the range) for anything else than a number of seconds in the range: the runs that read call
// it before their first packet.
std::optional<std::chrono::steady_clock::duration> duree_lecture_reglee();
std::chrono::steady_clock::duration duree_maximale_lecture();

// What the readings of one run share: one pool of walk workers and one reserve of sockets, lent
// to each walk and given back when it ends. A reading still walks at most TAILLE_POOL roots at
// once, one of them on its own thread; the pool holds as many workers as the run's readings ever
// use together (TAILLE_POOL - 1 for each). The abandon
// flag ends every walk at its next exchange, for a run that stops early.
class MoyensLecture {
public:
    // Room for this many readings at once.
    explicit MoyensLecture(std::size_t lectures = 1);
    ~MoyensLecture();
    MoyensLecture(const MoyensLecture&) = delete;
    MoyensLecture& operator=(const MoyensLecture&) = delete;

    Ouvriers& ouvriers() { return ouvriers_; }
    const Ouvriers& ouvriers() const { return ouvriers_; }
    snmp::ReserveCanaux& canaux() { return canaux_; }
    const snmp::ReserveCanaux& canaux() const { return canaux_; }
    void abandonner() { abandon_.store(true); }
    const std::atomic<bool>& abandon() const { return abandon_; }

private:
    // The sockets outlive the workers that borrow them.
    snmp::ReserveCanaux canaux_;
    std::atomic<bool> abandon_{false};
    Ouvriers ouvriers_;
};

// Walks one reading makes at once.
inline constexpr std::size_t TAILLE_POOL = 8;

// The 57 roots, in reading order.
const std::vector<std::string>& racines_a_lire();

struct LectureBranches {
    Brut brut;
    int incompletes = 0;
    LectureConstructeur constructeur;   // the maker's subtrees, kept out of brut
    bool hors_delai = false;            // some walk was stopped by the deadline
};
// Walks the roots eight at a time on the one client, within one byte budget for them all and
// before the deadline; progres is called once per root, in root order, from the calling thread.
// The maker's subtrees go through the same workers, budget and deadline after the roots,
// without counting in incompletes; progres is called once more when they are all done (when
// there are any). The walks run on the calling thread and the run's workers, with the run's
// sockets, or on a set made for the call.
LectureBranches lire_branches(const snmp::ClientSnmp& client, const std::vector<std::string>& racines,
                              const Progres& progres = {},
                              const std::vector<std::string>& racines_constructeur = {},
                              std::size_t budget_octets = BUDGET_OCTETS_MACHINE, MoyensLecture* moyens = nullptr,
                              std::chrono::steady_clock::time_point echeance =
                                  std::chrono::steady_clock::time_point::max());

// Every ErreurSnmp of the opening becomes a no-answer record; running out of memory becomes a
// std::runtime_error with a French message (the caller makes the error record, once the
// reading's memory is given back); other failures pass through. The reading ends by
// duree_maximale_lecture() after it starts.
FicheMachine lire_machine(const std::string& ip, const snmp::ReglagesSnmp& reglages = {},
                          const Progres& progres = {}, MoyensLecture* moyens = nullptr);

// The brand: Canon's branch first, then the enterprise number, then a word of sysDescr.
// Values that are not texts give no clue.
std::optional<std::string> deviner_marque(const Valeur& sys_object_id, const Valeur& sys_descr,
                                          bool branche_canon_presente);
// Display text: null and the empty text read "non disponible". Part of this module's interface
// despite its underscore: every summary line of a value goes through it.
std::string _ou_nd(const Valeur& v);

// Prints the summary to the console output.
void afficher_resume(const FicheMachine& fiche);

}  // namespace releve::lecture
