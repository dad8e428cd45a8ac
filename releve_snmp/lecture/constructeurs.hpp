#pragma once
// The makers by enterprise number, with the maps of their private counter tables
// (cartes_constructeurs.cpp), and the one interpreter that reads every map (constructeurs.cpp).
// A maker is chosen by the enterprise number of sysObjectID, as for the brand.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
    fax,
    rapport,
};

// The values a code column may hold for a rule to take the row; none given: any value.
class Codes {
public:
    constexpr Codes() = default;
    constexpr Codes(std::initializer_list<std::int64_t> valeurs) {
        for (const auto v : valeurs) valeurs_[nombre_++] = v;   // more than the room: not a constant
    }
    constexpr bool libre() const { return nombre_ == 0; }
    constexpr bool accepte(std::int64_t v) const {
        for (std::size_t i = 0; i < nombre_; ++i) {
            if (valeurs_[i] == v) return true;
        }
        return false;
    }

private:
    std::array<std::int64_t, 6> valeurs_{};
    std::size_t nombre_ = 0;
};

// One rule of a maker's table: which rows it takes and what they count. Every criterion given
// must hold. A row may be taken by several rules (its colour and its size); the first one names
// it when the device does not.
struct Regle {
    Categorie categorie;
    std::string_view nom = {};      // the row's name when the device gives none
    std::string_view nom_lu = {};   // the device's own row name, compared without case
    std::string_view mot = {};      // a word the device's row name contains, without case
    std::string_view rang = {};     // the row index itself (the OID after the value column)
    Codes type = {};                // values of the table's code columns, in their order
    Codes format = {};
    Codes couleur = {};
};

// One table (or group of scalars) of a maker: values under entree.colonne_valeur.<row>, with
// the row's name and codes in the other columns at the same row index. Every row of a table is
// listed; the rows of a group of scalars only when a rule takes them.
struct TableConstructeur {
    std::string_view entree;
    std::string_view colonne_valeur;         // "" for scalars: the row is the OID after entree
    std::string_view colonne_nom = {};       // "" when the table names no row
    std::string_view colonne_type = {};      // the code columns the rules' type, format and
    std::string_view colonne_format = {};    // colour criteria read; "" when the table has none
    std::string_view colonne_couleur = {};
    std::span<const Regle> regles = {};
};

// A maker, by the enterprise number of sysObjectID.
struct Marque {
    std::string_view numero;
    std::string_view nom;
    std::span<const TableConstructeur> tables = {};   // in order of preference for the totals;
                                                      // none: no published counter table
};

// Enterprise number -> brand and counter maps.
extern const std::array<Marque, 15> MARQUES_PAR_NUMERO;

// The entry of an enterprise number, or null.
const Marque* marque_par_numero(std::string_view numero);
// The entry of an enterprise number when it has counter maps, or null.
const Marque* carte_constructeur(std::string_view numero);

// The subtrees to walk for a map (value, name and code columns), each once, in table order.
std::vector<std::string> racines_constructeur(const Marque& marque);

// What the extra walks brought back: their values, and the subtrees that did not answer fully.
struct LectureConstructeur {
    Brut valeurs;
    std::vector<std::pair<std::string, std::string>> problemes;   // subtree, problem text
};

// The interpretation of one maker's values. Empty lines: nothing was read.
struct InterpretationConstructeur {
    CompteursConstructeur compteurs;
    std::vector<std::string> avertissements;   // odd values, totals left out
};
// problemes: the subtrees that did not answer fully; a total that depends on one is left null.
InterpretationConstructeur interpreter_constructeur(
    const Marque& marque, const Brut& valeurs, const Valeur& compteur_total_standard,
    const std::vector<std::pair<std::string, std::string>>& problemes = {});

// The maker block of lire_machine for a machine that is no Canon: sets compteurs_constructeur
// and its warnings when something was read, and gives the notes to add after the Canon block's.
std::vector<std::string> completer_constructeur(FicheMachine& fiche, const Marque* marque,
                                                const LectureConstructeur& lecture);

// The "Compteurs du constructeur" section of the summary (called only when the record has it).
void afficher_constructeur(const FicheMachine& fiche);

}  // namespace releve::lecture
