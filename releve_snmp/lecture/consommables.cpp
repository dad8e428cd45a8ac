/*
 * Turns walked Printer MIB values into three supply lists (inks, waste bins, others) and prints
 * them. interpreter_consommables first groups the supplies-table cells by row index and keeps
 * column 4 of the colorant table by its "<device>.<colorant>" suffix. It then sorts the rows by
 * OID arcs and builds one Consommable per row in four steps: text fields, colour, level, class.
 * notes_encres_manquantes and afficher_consommables read those lists afterwards, both walking the
 * four colours in COULEURS order.
 */
#include "lecture/consommables.hpp"
#include "lecture/detail.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "commun/console.hpp"
#include "commun/texte.hpp"
#include "snmp/ber.hpp"

namespace releve::lecture {

using namespace detail;

namespace {

// Paired by position with LIBELLES: afficher_consommables prints LIBELLES[k] for inks whose colour
// equals COULEURS[k], so both arrays must keep the same order and these names must match what
// couleur_depuis_texte returns.
constexpr std::array<std::string_view, 4> COULEURS = {"noir", "cyan", "magenta", "jaune"};
constexpr std::array<std::string_view, 4> LIBELLES = {"Noir", "Cyan", "Magenta", "Jaune"};

constexpr std::string_view NOTE_NON_CHIFFRE = "présent, niveau non chiffré";
constexpr std::string_view NOTE_INCONNU = "niveau inconnu";
constexpr std::string_view NOTE_NON_COMMUNIQUE = "niveau non communiqué par la machine";

// One row of the supplies table: column number (as text) -> value, the values staying in brut.
struct Ligne {
    // Instance part of the OID after the column number, e.g. "1.2" for a cell ending in ".9.1.2";
    // its first arc keys the colorant lookup.
    std::string index;
    // Pointers into brut, so a Ligne must not outlive the Brut it was built from.
    std::vector<std::pair<std::string, const Valeur*>> colonnes;

    // Linear search that returns the first cell of that column, or nullptr when the row has none.
    const Valeur* colonne(std::string_view numero) const {
        for (const auto& [c, v] : colonnes)
            if (c == numero) return v;
        return nullptr;
    }
};

// Integer equality across the signed and unsigned kinds; a text "9" is not 9.
bool vaut(const Valeur* v, std::int64_t attendu) { return v != nullptr && entiers_egaux(*v, Valeur{attendu}); }

// Sign and magnitude as a double; the exact sign matters for the >= 0 and > 0 tests,
// which must not go through a conversion that could wrap a large unsigned counter.
struct Entier {
    bool negatif;
    bool nul;
    double valeur;
};
// Only the two integer kinds give a result; text, null or any other kind gives nullopt, which
// calculer_niveau reports as not communicated.
std::optional<Entier> entier(const Valeur& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return Entier{*i < 0, *i == 0, static_cast<double>(*i)};
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return Entier{false, *u == 0, static_cast<double>(*u)};
    return std::nullopt;
}

// Nearest integer, halves to the even neighbour, whatever the floating-point rounding mode.
double arrondi_pair(double x) {
    // Example: 62.5 gives bas 62 and reste 0.5, and 62 is even, so 62; 63.5 gives 64.
    const double bas = std::floor(x);
    const double reste = x - bas;
    if (reste < 0.5) return bas;
    if (reste > 0.5) return bas + 1.0;
    return std::fmod(bas, 2.0) == 0.0 ? bas : bas + 1.0;
}

// Sets either pourcent or note, never both. Example: level 30, capacity 40 gives 75 %; level 50,
// capacity 40 gives 125, clamped to 100. A non-negative level with zero capacity matches neither
// -3 nor -2 and falls to the last note.
void calculer_niveau(Consommable& c) {
    const auto niveau = entier(c.niveau);
    const auto capacite = entier(c.capacite);
    if (!niveau || !capacite) {
        c.note = std::string(NOTE_NON_COMMUNIQUE);
        return;
    }
    if (!niveau->negatif && !capacite->negatif && !capacite->nul) {
        // The product first, then the quotient: the same double as 100.0 * level / capacity.
        const double p = arrondi_pair(100.0 * niveau->valeur / capacite->valeur);
        c.pourcent = static_cast<int>(std::clamp(p, 0.0, 100.0));
    } else if (vaut(&c.niveau, -3)) {
        c.note = std::string(NOTE_NON_CHIFFRE);
    } else if (vaut(&c.niveau, -2)) {
        c.note = std::string(NOTE_INCONNU);
    } else {
        c.note = std::string(NOTE_NON_COMMUNIQUE);
    }
}

// The colour through the colorant table: "<hrDeviceIndex>.<column 3>".
std::optional<std::string> couleur_du_colorant(const Ligne& ligne,
                                               const std::unordered_map<std::string_view, const Valeur*>& colorants) {
    // Column 3 gives the colorant index; a null or end-of-branch value means the row names no
    // colorant.
    const Valeur* indice = ligne.colonne("3");
    if (indice == nullptr || est_nul(*indice) || est_fin_branche(*indice)) return std::nullopt;
    const auto point = ligne.index.find('.');
    // Example: row index "1.3" with column 3 equal to 2 gives key "1.2". With no dot in the index,
    // find returns npos and the whole index is kept.
    const std::string cle = ligne.index.substr(0, point) + "." + texte_valeur(*indice);
    const auto it = colorants.find(cle);
    if (it == colorants.end() || !est_texte(*it->second)) return std::nullopt;
    return couleur_depuis_texte(*it->second);
}

bool contient_un(std::string_view texte, std::initializer_list<std::string_view> mots) {
    return std::any_of(mots.begin(), mots.end(), [&](std::string_view m) { return texte::contient(texte, m); });
}

enum class Liste { encres, bacs, autres };

// Tests run in order and the first match wins, so a drum whose description also names a colour
// goes to autres, never to encres. An ink needs a colour and column 4 absent, null or equal to 3.
Liste classer(const Ligne& ligne, const Consommable& c) {
    const std::string mots = texte::minuscules(c.description);
    const Valeur* classe = ligne.colonne("4");
    if (vaut(ligne.colonne("5"), 9) || contient_un(mots, {"drum", "tambour"})) return Liste::autres;
    if (vaut(classe, 4) || contient_un(mots, {"waste", "récupér", "recuper", "usag", "collecteur"})) return Liste::bacs;
    if (c.couleur && (classe == nullptr || est_nul(*classe) || vaut(classe, 3))) return Liste::encres;
    return Liste::autres;
}

// An empty description is shown as "(sans nom)".
std::string nom_ou_sans_nom(const Consommable& c) { return c.description.empty() ? "(sans nom)" : c.description; }

}  // namespace

namespace detail {

// Tests run in order, so cyan and magenta win over black. "bk" is a plain substring test: any text
// containing it maps to noir unless an earlier colour matched. Non-text values give nullopt.
std::optional<std::string> couleur_depuis_texte(const Valeur& texte) {
    const std::string* t = texte_de(texte);
    if (t == nullptr) return std::nullopt;
    const std::string m = texte::minuscules(*t);
    if (texte::contient(m, "cyan")) return "cyan";
    if (texte::contient(m, "magenta")) return "magenta";
    if (contient_un(m, {"yellow", "jaune"})) return "jaune";
    if (contient_un(m, {"black", "noir", "bk"})) return "noir";
    return std::nullopt;
}
}  // namespace detail

Consommables interpreter_consommables(const Brut& brut) {
    // The trailing dot stops a sibling OID such as ".1.10" from matching the ".1.1" prefix.
    const std::string prefixe_lignes = std::string(OID_PRT_CONSOMMABLES) + ".";
    // The map keys are views into the OIDs owned by brut. A repeated key keeps the value seen
    // last.
    const std::string prefixe_colorants = std::string(OID_PRT_COULEURS) + ".4.";

    std::vector<Ligne> lignes;
    std::unordered_map<std::string, std::size_t> position;
    std::unordered_map<std::string_view, const Valeur*> colorants;
    // lignes keeps the order in which rows are first seen; position maps each index to its slot in
    // lignes.
    for (const auto& [oid, valeur] : brut) {
        if (oid.starts_with(prefixe_lignes)) {
            const std::string_view reste = std::string_view(oid).substr(prefixe_lignes.size());
            const auto point = reste.find('.');
            // A column without an instance is no cell of any row.
            if (point == std::string_view::npos) continue;
            // Example: reste "9.1.2" gives column "9" and index "1.2".
            std::string index(reste.substr(point + 1));
            // try_emplace inserts only for an unseen index, and lignes.size() taken before the
            // push is exactly the new row's slot.
            auto [it, nouvelle] = position.try_emplace(index, lignes.size());
            if (nouvelle) lignes.push_back(Ligne{std::move(index), {}});
            lignes[it->second].colonnes.emplace_back(std::string(reste.substr(0, point)), &valeur);
        } else if (oid.starts_with(prefixe_colorants)) {
            colorants[std::string_view(oid).substr(prefixe_colorants.size())] = &valeur;
        }
    }

    // 1.2 before 1.10: by the arcs, not by the text.
    std::stable_sort(lignes.begin(), lignes.end(),
                     [](const Ligne& a, const Ligne& b) { return snmp::cle_inferieure(a.index, b.index); });

    Consommables resultat;
    for (const Ligne& ligne : lignes) {
        Consommable c;
        c.index = ligne.index;
        // A non-text description leaves the description empty.
        if (const Valeur* d = ligne.colonne("6"); d != nullptr && est_texte(*d)) c.description = *texte_de(*d);
        if (const Valeur* n = ligne.colonne("9")) c.niveau = *n;
        if (const Valeur* k = ligne.colonne("8")) c.capacite = *k;

        // The colour named in the description wins; the colorant table is only a fallback.
        c.couleur = couleur_depuis_texte(Valeur(c.description));
        if (!c.couleur) c.couleur = couleur_du_colorant(ligne, colorants);
        // Must run after the level and capacity are copied, and the colour must be known before
        // classer, which requires it for inks.
        calculer_niveau(c);

        switch (classer(ligne, c)) {
            case Liste::encres: resultat.encres.push_back(std::move(c)); break;
            case Liste::bacs: resultat.bacs_recuperateurs.push_back(std::move(c)); break;
            case Liste::autres: resultat.autres_consommables.push_back(std::move(c)); break;
        }
    }
    return resultat;
}

namespace detail {

std::string ligne_niveau(const Consommable& c) {
    // A missing note prints empty parentheses.
    if (c.pourcent) return nom_ou_sans_nom(c) + " : " + std::to_string(*c.pourcent) + " %";
    return nom_ou_sans_nom(c) + " : non disponible (" + c.note.value_or("") + ")";
}
}  // namespace detail

// A colour counts as found only when one of its inks has a percentage, so an ink with only a note
// still produces the missing-ink line.
std::vector<std::string> notes_encres_manquantes(const std::vector<Consommable>& encres) {
    std::vector<std::string> notes;
    for (const auto couleur : COULEURS) {
        const bool trouvee = std::any_of(encres.begin(), encres.end(), [&](const Consommable& c) {
            return c.couleur == couleur && c.pourcent.has_value();
        });
        if (!trouvee) notes.push_back("Niveau d'encre " + std::string(couleur) + " non disponible.");
    }
    return notes;
}

// Every ink of a colour gets its own line, so two black cartridges print twice. A colour with no
// ink at all prints a bare "non disponible".
void afficher_consommables(const FicheMachine& fiche) {
    console::ligne_echappee("Niveaux d'encre :");
    for (std::size_t k = 0; k < COULEURS.size(); ++k) {
        const std::string libelle = "  " + texte::a_gauche(LIBELLES[k], 8);
        bool vue = false;
        for (const auto& c : fiche.encres) {
            if (c.couleur != COULEURS[k]) continue;
            vue = true;
            if (c.pourcent)
                console::ligne_echappee(libelle + " " + std::to_string(*c.pourcent) + " %   (" + c.description + ")");
            else
                console::ligne_echappee(libelle + " non disponible (" + c.note.value_or("") + ") (" + c.description + ")");
        }
        if (!vue) console::ligne_echappee(libelle + " non disponible");
    }

    // An empty bin list still prints a line, whereas an empty list of other supplies prints
    // nothing.
    if (fiche.bacs_recuperateurs.empty()) {
        console::ligne_echappee("Bacs récupérateurs : non disponible (la machine n'en déclare pas)");
    } else {
        console::ligne_echappee("Bacs récupérateurs :");
        for (const auto& c : fiche.bacs_recuperateurs) {
            if (c.pourcent)
                console::ligne_echappee("  " + nom_ou_sans_nom(c) + " : " + std::to_string(*c.pourcent) + " % plein");
            else
                console::ligne_echappee("  " + nom_ou_sans_nom(c) + " : non disponible (" + c.note.value_or("") + ")");
        }
    }

    if (!fiche.autres_consommables.empty()) {
        console::ligne_echappee("Autres consommables déclarés :");
        for (const auto& c : fiche.autres_consommables) console::ligne_echappee("  " + ligne_niveau(c));
    }
}

}  // namespace releve::lecture
