#pragma once
// Canon's numbered counters and the black-and-white / colour totals.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commun/valeur.hpp"
#include "lecture/fiche.hpp"

namespace releve::lecture {

inline constexpr const char* OID_CANON_COMPTEURS_TOUS = "1.3.6.1.4.1.1602.1.11.1.4.1";
inline constexpr const char* OID_CANON_COMPTEURS_ECRAN = "1.3.6.1.4.1.1602.1.11.1.3.1";
inline constexpr const char* OID_CANON_NOMS_ECRAN = "1.3.6.1.4.1.1602.1.11.2.2.1";
inline constexpr const char* OID_CANON_NOMS_TOUS = "1.3.6.1.4.1.1602.1.11.2.1.1";
inline constexpr const char* OID_CANON_BRANCHE_COMPTEURS = "1.3.6.1.4.1.1602.1.11";
inline constexpr const char* CANON_COLONNE_VALEUR = "4";

// The counters every Canon should have, in the order their notes are written.
inline constexpr std::array<int, 14> COMPTEURS_CANON_ATTENDUS{101, 102, 105, 106, 108, 109, 112,
                                                              113, 114, 122, 123, 124, 125, 501};

// A row or counter number. Rows are whatever digits the device put in its OIDs, which may be
// longer than any machine integer, so the number stays text: decimal digits without leading
// zeros ("0" for zero). Shorter texts are smaller numbers, and texts of one length compare
// digit by digit, which is the numeric order.
class NumeroCanon {
public:
    // nullopt unless the text is non-empty and made of ASCII digits alone.
    static std::optional<NumeroCanon> lire(std::string_view chiffres);
    explicit NumeroCanon(std::uint64_t n) : chiffres_(std::to_string(n)) {}

    const std::string& texte() const { return chiffres_; }

    std::strong_ordering operator<=>(const NumeroCanon& autre) const {
        if (auto c = chiffres_.size() <=> autre.chiffres_.size(); c != 0) return c;
        return chiffres_.compare(autre.chiffres_) <=> 0;
    }
    bool operator==(const NumeroCanon& autre) const = default;

private:
    NumeroCanon() = default;
    std::string chiffres_;
};

// One row of a Canon table: its number and its cells by column text.
struct LigneCanon {
    NumeroCanon numero;
    std::map<std::string, Valeur, std::less<>> colonnes;

    const Valeur* colonne(std::string_view nom) const;
};

// The cells under one root, rows in the order they first appear in brut.
class TableCanon {
public:
    // A cell for a column already in the row replaces its value.
    void ranger(const NumeroCanon& numero, std::string colonne, Valeur valeur);

    const std::vector<LigneCanon>& lignes() const { return lignes_; }
    const LigneCanon* ligne(const NumeroCanon& numero) const;
    std::size_t size() const { return lignes_.size(); }
    bool empty() const { return lignes_.empty(); }

private:
    std::vector<LigneCanon> lignes_;
    std::unordered_map<std::string, std::size_t> index_;   // digit text -> position
};

// Counter number -> entry, in ascending numeric order.
using CompteursCanon = std::map<NumeroCanon, CompteurCanon>;

// Every numbered counter of the counter tables, named where the device names them; falls
// back on a scan of the whole counter branch when the tables hold no counter. May be empty.
CompteursCanon interpreter_compteurs_canon(const Brut& brut);

// Recipes A, B and C over the counters: the applicable ones in that order, the first as the
// chosen one, and the warning when applicable recipes disagree. Sums are exact.
TotauxCalcules calculer_totaux(const CompteursCanon& compteurs);

// The Canon block of lire_machine: counters, totals and their notes when fiche.est_canon,
// otherwise the one non-Canon note.
void completer_canon(FicheMachine& fiche, const Brut& brut);
// The Canon section of the summary (called only when est_canon).
void afficher_canon(const FicheMachine& fiche);

}  // namespace releve::lecture
