/*
 * Reads a maker's private-MIB counter tables, described by Marque, TableConstructeur and Regle
 * records, into named counter rows, per-category totals and a check against the standard total
 * counter. racines_constructeur lists the subtrees to walk. interpreter_constructeur matches each
 * value row against its table's rules by index, read name and code columns, and sums the rows per
 * category. It withholds any total whose table, or an earlier table, was not read in full or had
 * an uncounted row. completer_constructeur attaches the result and its warnings to a FicheMachine
 * unless the machine is flagged est_canon. afficher_constructeur prints the result and expects
 * compteurs_constructeur to be set.
 */
#include "lecture/constructeurs.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include "commun/console.hpp"
#include "commun/texte.hpp"
#include "lecture/machine.hpp"
#include "snmp/ber.hpp"

namespace releve::lecture {

namespace {

using C = Categorie;

// An empty b returns a alone, so an empty column stands for the entry itself. Example:
// joindre("x.y", "3") gives "x.y.3".
std::string joindre(std::string_view a, std::string_view b) {
    std::string r(a);
    if (!b.empty()) {
        r += '.';
        r += b;
    }
    return r;
}

std::string racine_valeurs(const TableConstructeur& t) { return joindre(t.entree, t.colonne_valeur); }

// The walked subtrees of a table: values, names, then codes.
std::vector<std::string> racines_table(const TableConstructeur& t) {
    // The values root is always first; interpreter_constructeur takes front() as that root.
    std::vector<std::string> r{racine_valeurs(t)};
    // Repeats within one table are kept here; racines_constructeur removes them across all tables.
    for (const auto col : {t.colonne_nom, t.colonne_type, t.colonne_format, t.colonne_couleur}) {
        if (!col.empty()) r.push_back(joindre(t.entree, col));
    }
    return r;
}

// Device texts often end in zero octets or blanks.
std::string_view nettoye(std::string_view t) {
    // Trims both ends only; blanks inside the text stay.
    const auto est_blanc = [](char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!t.empty() && est_blanc(t.back())) t.remove_suffix(1);
    while (!t.empty() && est_blanc(t.front())) t.remove_prefix(1);
    return t;
}

bool compte_dans_les_totaux(Categorie c) {
    return c == C::total || c == C::noir_et_blanc || c == C::couleur || c == C::grand_format_noir_et_blanc ||
           c == C::grand_format_couleur;
}

// Gives nullptr for any category outside the five totals. Callers dereference it only for
// categories that passed compte_dans_les_totaux or for the four listed in completer_constructeur.
std::optional<EntierExact>* total_de(TotauxConstructeur& t, Categorie c) {
    switch (c) {
        case C::total: return &t.total;
        case C::noir_et_blanc: return &t.noir_et_blanc;
        case C::couleur: return &t.couleur;
        case C::grand_format_noir_et_blanc: return &t.grand_format_noir_et_blanc;
        case C::grand_format_couleur: return &t.grand_format_couleur;
        default: return nullptr;
    }
}

std::string_view nom_categorie_total(Categorie c) {
    switch (c) {
        case C::total: return "total";
        case C::noir_et_blanc: return "N&B";
        case C::couleur: return "couleur";
        case C::grand_format_noir_et_blanc: return "grand format N&B";
        case C::grand_format_couleur: return "grand format couleur";
        default: return "";
    }
}

// Fixes the order of liste_totaux's output, independent of the set's own ordering.
constexpr Categorie ORDRE_TOTAUX[] = {C::total, C::noir_et_blanc, C::couleur, C::grand_format_noir_et_blanc,
                                      C::grand_format_couleur};

// "N&B, couleur": the totals of a set, in the record's order.
std::string liste_totaux(const std::set<Categorie>& categories) {
    std::string r;
    for (const auto c : ORDRE_TOTAUX) {
        if (!categories.contains(c)) continue;
        if (!r.empty()) r += ", ";
        r += nom_categorie_total(c);
    }
    return r;
}

// The row's code columns, in the order type, format, colour.
using CodesLus = std::array<std::optional<std::int64_t>, 3>;

// A free criterion holds even when the code is missing; any other criterion needs a code that it
// accepts.
bool critere_tient(const Codes& critere, const std::optional<std::int64_t>& code) {
    return critere.libre() || (code && critere.accepte(*code));
}

// Each non-empty constraint must hold. nom_lu is compared whole and mot as a substring, both
// case-insensitively. A rule with no constraints and free criteria takes every row.
bool regle_prend(const Regle& r, std::string_view rang, std::string_view nom_lu, const CodesLus& codes) {
    if (!r.rang.empty() && r.rang != rang) return false;
    if (!r.nom_lu.empty() && texte::minuscules(nom_lu) != texte::minuscules(r.nom_lu)) return false;
    if (!r.mot.empty() && !texte::contient(texte::minuscules(nom_lu), texte::minuscules(r.mot))) return false;
    return critere_tient(r.type, codes[0]) && critere_tient(r.format, codes[1]) && critere_tient(r.couleur, codes[2]);
}

// Null, text, or an unsigned value above INT64_MAX give nullopt, which then fails every non-free
// criterion.
std::optional<std::int64_t> entier_signe(const Valeur* v) {
    if (!v) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(v)) return *i;
    if (const auto* u = std::get_if<std::uint64_t>(v); u && *u <= static_cast<std::uint64_t>(INT64_MAX)) {
        return static_cast<std::int64_t>(*u);
    }
    return std::nullopt;
}

bool negatif(const Valeur& v) {
    const auto* i = std::get_if<std::int64_t>(&v);
    return i && *i < 0;
}

bool au_dela_de_32_bits(const Valeur& v) {
    // Anything above 4294967295 is flagged.
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i > 0xFFFFFFFFll;
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return *u > 0xFFFFFFFFull;
    return false;
}

// A counter some firmware serves as an OCTET STRING: decimal digits alone (zero octets and
// blanks around them aside) are the integer they write; anything else is not a count.
std::optional<EntierExact> entier_ecrit(const std::string& t) {
    // Examples: "\0 1234 " gives 1234; "12a" stops before 'a' and fails; digits beyond the uint64
    // range make from_chars report an error and fail.
    const auto chiffres = nettoye(t);
    if (chiffres.empty()) return std::nullopt;
    std::uint64_t n = 0;
    const auto [fin, erreur] = std::from_chars(chiffres.data(), chiffres.data() + chiffres.size(), n);
    if (erreur != std::errc{} || fin != chiffres.data() + chiffres.size() || chiffres.front() == '+' ||
        chiffres.front() == '-') {
        return std::nullopt;
    }
    return EntierExact::depuis(n);
}

// A row that no rule names and whose device gives no name: its index and its codes.
std::string nom_de_ligne(const TableConstructeur& t, std::string_view rang, const CodesLus& codes) {
    // Example: rang "3", type code 2, format column present but unreadable, no colour column gives
    // "Ligne 3 (type 2, format ?)". Columns the table does not define are left out.
    std::string nom = "Ligne " + std::string(rang);
    std::string details;
    const std::pair<std::string_view, std::string_view> colonnes[] = {
        {t.colonne_type, "type"}, {t.colonne_format, "format"}, {t.colonne_couleur, "couleur"}};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (colonnes[i].first.empty()) continue;
        if (!details.empty()) details += ", ";
        details += std::string(colonnes[i].second) + " " + (codes[i] ? std::to_string(*codes[i]) : "?");
    }
    return details.empty() ? nom : nom + " (" + details + ")";
}

std::string debut_avertissement(const LigneConstructeur& l) {
    return "Compteur du constructeur « " + l.nom + " » (" + l.oid + ")";
}

}  // namespace

// Linear scan that returns the first entry with that numero, or nullptr.
const Marque* marque_par_numero(std::string_view numero) {
    for (const auto& m : MARQUES_PAR_NUMERO) {
        if (m.numero == numero) return &m;
    }
    return nullptr;
}

// A known maker with no tables also gives nullptr, so callers can treat both cases alike.
const Marque* carte_constructeur(std::string_view numero) {
    const auto* m = marque_par_numero(numero);
    return m && !m->tables.empty() ? m : nullptr;
}

// Keeps the first-seen order of roots across tables and drops later repeats.
std::vector<std::string> racines_constructeur(const Marque& marque) {
    std::vector<std::string> racines;
    for (const auto& t : marque.tables) {
        for (auto& r : racines_table(t)) {
            if (std::find(racines.begin(), racines.end(), r) == racines.end()) racines.push_back(std::move(r));
        }
    }
    return racines;
}

// Categories taken from an earlier table are skipped in later ones, but deja grows only after each
// table, so all rows of one table add into the same sum.
InterpretationConstructeur interpreter_constructeur(
    const Marque& marque, const Brut& valeurs, const Valeur& compteur_total_standard,
    const std::vector<std::pair<std::string, std::string>>& problemes) {
    InterpretationConstructeur r;
    auto& compteurs = r.compteurs;
    compteurs.constructeur = std::string(marque.nom);

    // A category's total comes from the first table that has it; a table's rows of one
    // category add up (copies + prints, or the colour modes). A total is given only when it
    // is whole: every row of it counted, its table and every table before it read in full.
    std::set<Categorie> deja;
    // Set when any matched rule names the colour category, even if its total is later withheld; it
    // decides whether a machine counts as monochrome.
    bool couleur_vue = false;
    bool table_incomplete_avant = false;
    for (const auto& table : marque.tables) {
        const auto racines = racines_table(table);
        // A problem belongs to this table when its root equals one of the table's walked roots
        // exactly.
        const bool incomplete = std::any_of(problemes.begin(), problemes.end(), [&](const auto& p) {
            return std::find(racines.begin(), racines.end(), p.first) != racines.end();
        });
        const std::string racine = racines.front();
        const std::string colonnes_codes[] = {joindre(table.entree, table.colonne_type),
                                              joindre(table.entree, table.colonne_format),
                                              joindre(table.entree, table.colonne_couleur)};
        const bool codes_presents[] = {!table.colonne_type.empty(), !table.colonne_format.empty(),
                                       !table.colonne_couleur.empty()};
        std::vector<std::pair<Categorie, EntierExact>> sommes;
        std::set<Categorie> vues;
        std::set<Categorie> non_comptees;
        for (const auto& [oid, valeur] : valeurs) {
            if (!snmp::sous_racine(oid, racine)) continue;
            // Example: root "r.5" and OID "r.5.1.3" give rang "1.3", which is then used to find
            // the same row in the name and code columns.
            const std::string_view rang = std::string_view(oid).substr(racine.size() + 1);

            std::string nom_lu;
            if (!table.colonne_nom.empty()) {
                const auto* n = valeurs.trouver(joindre(joindre(table.entree, table.colonne_nom), rang));
                if (const auto* t = n ? texte_de(*n) : nullptr) nom_lu = std::string(nettoye(*t));
            }
            CodesLus codes;
            for (std::size_t i = 0; i < codes.size(); ++i) {
                if (codes_presents[i]) codes[i] = entier_signe(valeurs.trouver(joindre(colonnes_codes[i], rang)));
            }

            // The first matching rule supplies the name; every matching rule adds its category, so
            // one row can feed several totals.
            const Regle* premiere = nullptr;
            std::set<Categorie> categories;
            for (const auto& regle : table.regles) {
                if (!regle_prend(regle, rang, nom_lu, codes)) continue;
                if (!premiere) premiere = &regle;
                categories.insert(regle.categorie);
            }
            // A group of scalars holds other objects than counters: only the rules' rows.
            if (!premiere && table.colonne_valeur.empty()) continue;

            // The name comes from the device text first, then the first rule's name, then a
            // generated "Ligne …" label.
            LigneConstructeur ligne{oid,
                                    !nom_lu.empty() ? nom_lu
                                    : premiere      ? std::string(premiere->nom)
                                                    : nom_de_ligne(table, rang, codes),
                                    valeur};
            // Integer values are counted directly; a text value counts only if entier_ecrit reads
            // it as digits, and that case is warned about.
            std::optional<EntierExact> compte = EntierExact::depuis(valeur);
            if (compte) {
                if (negatif(valeur)) {
                    r.avertissements.push_back(debut_avertissement(ligne) + " négatif : " + texte_valeur(valeur) +
                                               ", gardé tel quel.");
                } else if (au_dela_de_32_bits(valeur)) {
                    r.avertissements.push_back(debut_avertissement(ligne) + " au-delà de 32 bits : " +
                                               texte_valeur(valeur) + ", gardé exact.");
                }
            } else if (const auto* t = texte_de(valeur); t && (compte = entier_ecrit(*t))) {
                r.avertissements.push_back(debut_avertissement(ligne) + " servi comme texte : « " + *t +
                                           " », compté comme le nombre qu'il écrit.");
            }

            std::set<Categorie> touchees;
            for (const auto c : categories) {
                if (c == C::couleur) couleur_vue = true;
                // Categories outside the five totals, or already taken from an earlier table, are
                // not summed here.
                if (!compte_dans_les_totaux(c) || deja.contains(c)) continue;
                vues.insert(c);
                if (!compte) {
                    // A row that cannot be counted poisons its category for this table: the sum is
                    // dropped after the loop.
                    non_comptees.insert(c);
                    touchees.insert(c);
                    continue;
                }
                auto it = std::find_if(sommes.begin(), sommes.end(), [&](const auto& s) { return s.first == c; });
                // Example: copies 1000 and prints 2500, both matched to noir_et_blanc, give 3500.
                if (it == sommes.end()) sommes.emplace_back(c, *compte); else it->second = it->second + *compte;
            }
            if (!compte) {
                r.avertissements.push_back(
                    debut_avertissement(ligne) + " n'est pas un entier : « " + texte_valeur(valeur) +
                    " », gardé tel quel et non compté" +
                    (touchees.empty() ? std::string(".") : " (total " + liste_totaux(touchees) + " laissé vide)."));
            }
            compteurs.lignes.push_back(std::move(ligne));
        }
        for (const auto& [c, somme] : sommes) {
            if (incomplete || table_incomplete_avant || non_comptees.contains(c)) continue;
            *total_de(compteurs.totaux, c) = somme;
        }
        // Every category seen in this table is marked taken, even when its total was withheld, so
        // a later table cannot supply it instead.
        deja.insert(vues.begin(), vues.end());
        table_incomplete_avant = table_incomplete_avant || incomplete;
    }

    std::stable_sort(compteurs.lignes.begin(), compteurs.lignes.end(),
                     [](const auto& a, const auto& b) { return snmp::cle_inferieure(a.oid, b.oid); });

    // Only warns when some rows were read. A reason already contained in the collected text, even
    // as a substring, is not repeated.
    if (table_incomplete_avant && !compteurs.lignes.empty()) {
        std::string raisons;
        for (const auto& [racine, probleme] : problemes) {
            if (raisons.find(probleme) != std::string::npos) continue;
            if (!raisons.empty()) raisons += " ; ";
            raisons += probleme;
        }
        r.avertissements.push_back("Compteurs du constructeur " + compteurs.constructeur + " incomplets (" + raisons +
                                   ") : totaux laissés vides, à ne pas facturer sur ces chiffres.");
    }

    auto& controle = compteurs.controle;
    controle.compteur_total = compteur_total_standard;
    const auto& t = compteurs.totaux;
    // The sum needs both parts. A machine whose table has no colour row at all, read in full,
    // is a monochrome one: its black-and-white total alone is the sum.
    if (t.noir_et_blanc && t.couleur) controle.somme = *t.noir_et_blanc + *t.couleur;
    else if (t.noir_et_blanc && !couleur_vue && !table_incomplete_avant) controle.somme = t.noir_et_blanc;
    if (const auto standard = EntierExact::depuis(compteur_total_standard); standard && controle.somme) {
        // Subtracts by adding the negation. With a standard counter of 15010 the gap is -10 and
        // egal is false.
        controle.ecart = *controle.somme + -*standard;
        controle.egal = *controle.ecart == EntierExact{};
    }
    return r;
}

// Returns one note per branch not read in full, then a summary note; warnings go into
// fiche.avertissements. When no counter row was read, only the branch notes come back and the
// fiche is left unchanged.
std::vector<std::string> completer_constructeur(FicheMachine& fiche, const Marque* marque,
                                                const LectureConstructeur& lecture) {
    std::vector<std::string> notes;
    if (fiche.est_canon || !marque || marque->tables.empty()) return notes;
    for (const auto& [racine, probleme] : lecture.problemes) {
        notes.push_back("Compteurs du constructeur : la branche " + racine + " n'a pas été lue en entier (" +
                        probleme + ").");
    }
    auto interpretation =
        interpreter_constructeur(*marque, lecture.valeurs, fiche.compteur_total_standard, lecture.problemes);
    if (interpretation.compteurs.lignes.empty()) return notes;

    std::set<Categorie> donnes;
    // The overall total is left out of the summary; only the four split totals are listed.
    for (const auto c : {C::noir_et_blanc, C::couleur, C::grand_format_noir_et_blanc, C::grand_format_couleur}) {
        if (*total_de(interpretation.compteurs.totaux, c)) donnes.insert(c);
    }
    const std::string totaux = liste_totaux(donnes);
    notes.push_back("Machine non Canon : " + std::to_string(interpretation.compteurs.lignes.size()) +
                    " compteur(s) lu(s) dans la MIB privée " + interpretation.compteurs.constructeur +
                    (totaux.empty() ? std::string(" (aucun total N&B / couleur).") : " (totaux : " + totaux + ")."));
    for (auto& a : interpretation.avertissements) fiche.avertissements.push_back(std::move(a));
    fiche.compteurs_constructeur = std::move(interpretation.compteurs);
    return notes;
}

// Dereferences compteurs_constructeur without a check, so callers must only call it once that
// field has been filled.
void afficher_constructeur(const FicheMachine& fiche) {
    const auto& c = *fiche.compteurs_constructeur;
    const auto nd = [](const std::optional<EntierExact>& n) { return n ? n->decimal() : std::string("non disponible"); };
    // Row names and values are often the device's own texts.
    console::ligne_echappee();
    console::ligne_echappee("Compteurs du constructeur (" + c.constructeur + ") :");
    for (const auto& l : c.lignes) console::ligne_echappee("  " + l.nom + " : " + _ou_nd(l.valeur));
    console::ligne_echappee("  Total N&B     : " + nd(c.totaux.noir_et_blanc));
    console::ligne_echappee("  Total couleur : " + nd(c.totaux.couleur));
    if (c.totaux.grand_format_noir_et_blanc) {
        console::ligne_echappee("  Total grand format N&B     : " + c.totaux.grand_format_noir_et_blanc->decimal());
    }
    if (c.totaux.grand_format_couleur) {
        console::ligne_echappee("  Total grand format couleur : " + c.totaux.grand_format_couleur->decimal());
    }
    if (c.controle.egal == false) {
        // somme and ecart are dereferenced here; in interpreter_constructeur they are set in the
        // same step that sets egal.
        const auto& ecart = *c.controle.ecart;
        // A negative gap already carries its '-', and a positive one gets '+'. A zero gap cannot
        // reach this line because egal would then be true.
        const std::string signe = ecart.decimal().starts_with('-') ? "" : "+";
        console::ligne_echappee("  Contrôle : N&B + couleur = " + c.controle.somme->decimal() +
                                ", compteur total standard = " + texte_valeur(c.controle.compteur_total) +
                                " (écart " + signe + ecart.decimal() + ")");
    } else if (!c.controle.somme && est_entier(c.controle.compteur_total)) {
        console::ligne_echappee("  Contrôle : impossible sans les deux totaux N&B et couleur");
    }
}

}  // namespace releve::lecture
