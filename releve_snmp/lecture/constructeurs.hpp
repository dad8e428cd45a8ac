#pragma once
// Black-and-white and colour page counters from the makers' private MIBs: one table of maker
// maps (CARTES_CONSTRUCTEURS) read by one interpreter. A maker is chosen by the enterprise
// number of sysObjectID, as for the brand.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commun/valeur.hpp"
#include "lecture/fiche.hpp"

namespace releve::lecture {

// What a row counts. Only the first five make the totals; the others are shown.
enum class Categorie {
    total,
    noir_et_blanc,
    couleur,
    grand_format_noir_et_blanc,
    grand_format_couleur,
    grand_format,   // large paper without the colour split
    copie,
    impression,
    numerisation,
    recto_verso,
};

// A code criterion that takes any value.
inline constexpr std::int64_t TOUT = std::numeric_limits<std::int64_t>::min();

// One rule of a maker's table: which rows it takes and what they count. Every criterion given
// must hold; a row taken by no rule is not read.
struct Regle {
    Categorie categorie;
    std::string_view nom;                 // the row's name when the device gives none
    std::string_view nom_lu = {};         // the device's own row name, compared without case
    std::string_view mot = {};            // a word the device's row name contains, without case
    std::string_view rang = {};           // the row index itself (the OID after the value column)
    std::array<std::int64_t, 3> codes{TOUT, TOUT, TOUT};   // values of the table's code columns
};

// One table (or group of scalars) of a maker: values under entree.colonne_valeur.<row>, with
// the row's name and codes in the other columns at the same row index.
struct TableConstructeur {
    std::string_view entree;
    std::string_view colonne_valeur;       // "" for scalars: the row is the OID after entree
    std::string_view colonne_nom = {};     // "" when the table names no row
    std::array<std::string_view, 3> colonnes_codes = {};
    std::span<const Regle> regles = {};
};

struct CarteConstructeur {
    std::string_view numero;               // enterprise number, as in sysObjectID
    std::string_view constructeur;         // the brand, as MARQUES_PAR_NUMERO spells it
    std::span<const TableConstructeur> tables;   // in order of preference for the totals
};

// The maker maps, one per enterprise number.
std::span<const CarteConstructeur> cartes_constructeurs();
// The map of an enterprise number, or null.
const CarteConstructeur* carte_constructeur(std::string_view numero);

// The subtrees to walk for a map (value, name and code columns), each once, in table order.
std::vector<std::string> racines_constructeur(const CarteConstructeur& carte);

// What the extra walks brought back: their values, and the subtrees that did not answer fully.
struct LectureConstructeur {
    Brut valeurs;
    std::vector<std::pair<std::string, std::string>> problemes;   // subtree, problem text
};

// The interpretation of one maker's values. Empty lines: nothing was read.
struct InterpretationConstructeur {
    CompteursConstructeur compteurs;
    std::vector<std::string> avertissements;   // negative values, values beyond 32 bits
};
InterpretationConstructeur interpreter_constructeur(const CarteConstructeur& carte, const Brut& valeurs,
                                                    const Valeur& compteur_total_standard);

// The maker block of lire_machine for a machine that is no Canon: sets compteurs_constructeur
// and its warnings when something was read, and gives the notes to add after the Canon block's.
std::vector<std::string> completer_constructeur(FicheMachine& fiche, const CarteConstructeur* carte,
                                                const LectureConstructeur& lecture);

// The "Compteurs du constructeur" section of the summary (called only when the record has it).
void afficher_constructeur(const FicheMachine& fiche);

}  // namespace releve::lecture
