#include "lecture/constructeurs.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "commun/console.hpp"
#include "commun/texte.hpp"
#include "snmp/ber.hpp"

namespace releve::lecture {

namespace {

using C = Categorie;

// ---------------------------------------------------------------------------------------
// The maker maps. Rules prefer what the device says of a row (its name or its type code) over
// row numbers, which move between model families; fixed rows are used only where the maker
// publishes nothing else. Each rule names the MIB object it reads.

// Sharp, 2385.1.1.19.2.1: values in column 3 (Counter32), English names in column 4, index
// A.B.C whose function group A moves between models, so rows are taken by name.
constexpr Regle REGLES_SHARP[] = {
    {C::noir_et_blanc, "", "Black & White Total Count"},       // .3.A.B.61, totals group
    {C::couleur, "", "Full Color Total Count"},                // .3.A.B.63
    {C::couleur, "", "Two Color Total Count"},                 // .3.A.B.64
    {C::couleur, "", "Single Color Total Count"},              // .3.A.B.80
    {C::impression, "", "Black & White Print Count"},          // .3.A.B.61, print group
    {C::impression, "", "Full Color Print Count"},             // .3.A.B.63, print group
    {C::copie, "", "Black & White Copy Count"},                // .3.A.B.61, copy group
    {C::copie, "", "Full Color Copy Count"},                   // .3.A.B.63, copy group
    {C::copie, "", "Two Color Copy Count"},                    // .3.A.B.64, copy group
    {C::copie, "", "Single Color Copy Count"},                 // .3.A.B.80, copy group
    {C::numerisation, "", "Black & White Scanner Count"},      // .3.A.B.51, scanner group
    {C::numerisation, "", "Full Color Scanner Count"},         // .3.A.B.53, scanner group
    {C::recto_verso, "", "Duplex"},                            // .3.A.B.75
};
constexpr TableConstructeur TABLES_SHARP[] = {
    {"1.3.6.1.4.1.2385.1.1.19.2.1", "3", "4", {}, REGLES_SHARP},
};

// Ricoh, ricohEngCounterEntry 367.3.2.1.2.19.5.1: ricohEngCounterType (col 2) says what a row
// counts, ricohEngCounterName (col 5) names it, ricohEngCounterValue (col 9) holds it.
constexpr Regle REGLES_RICOH[] = {
    {C::total, "Compteur total", {}, {}, {}, {10, TOUT, TOUT}},                // CounterMachineTotal(10)
    {C::noir_et_blanc, "Total N&B", {}, {}, {}, {609, TOUT, TOUT}},           // TotalPrintsBlackWhite(609)
    {C::couleur, "Total couleur", {}, {}, {}, {608, TOUT, TOUT}},             // TotalPrintsColor(608)
    {C::copie, "Copies N&B", {}, {}, {}, {201, TOUT, TOUT}},                  // CounterCopyBlackWhite(201)
    {C::copie, "Copies une/deux couleurs", {}, {}, {}, {202, TOUT, TOUT}},    // CounterCopySingleTwo-color(202)
    {C::copie, "Copies couleur", {}, {}, {}, {203, TOUT, TOUT}},              // CounterCopyFullColor(203)
    {C::impression, "Impressions N&B", {}, {}, {}, {401, TOUT, TOUT}},        // CounterPrintBlackWhite(401)
    {C::impression, "Impressions une/deux couleurs", {}, {}, {}, {402, TOUT, TOUT}},   // CounterPrintSingleTwo-col(402)
    {C::impression, "Impressions couleur", {}, {}, {}, {403, TOUT, TOUT}},    // CounterPrintFullColor(403)
    {C::grand_format, "Grands formats", {}, {}, {}, {700, TOUT, TOUT}},       // LargePaperPrints(700)
    {C::recto_verso, "Faces recto verso", {}, {}, {}, {701, TOUT, TOUT}},     // DuplexPrintedSides(701)
};
// ricohEngCounterTotal, 367.3.2.1.2.19.1.0: the machine total, for models without the table.
constexpr Regle REGLES_RICOH_TOTAL[] = {
    {C::total, "Compteur total", {}, {}, "0"},   // ricohEngCounterTotal
};
constexpr TableConstructeur TABLES_RICOH[] = {
    {"1.3.6.1.4.1.367.3.2.1.2.19.5.1", "9", "5", {"2"}, REGLES_RICOH},
    {"1.3.6.1.4.1.367.3.2.1.2.19.1", "", {}, {}, REGLES_RICOH_TOTAL},
};

// Xerox, xcmHrDevDetailEntry 253.8.53.13.2.1 for the printer (hrDeviceIndex 1) and the lifetime
// usage details (type 20): xcmHrDevDetailValueInteger (col 6), labelled by
// xcmHrDevDetailValueString (col 8). Row numbers differ between models: the label decides.
constexpr Regle REGLES_XEROX[] = {
    {C::total, "", "Total Impressions"},                 // usually .6.1.20.1
    {C::noir_et_blanc, "", "Black Impressions"},         // usually .6.1.20.34
    {C::couleur, "", "Color Impressions"},               // usually .6.1.20.33
    {C::impression, "", "Black Printed Impressions"},    // usually .6.1.20.7
    {C::impression, "", "Color Printed Impressions"},    // usually .6.1.20.29
    {C::copie, "", "Black Copied Impressions"},
    {C::copie, "", "Color Copied Impressions"},
    {C::grand_format_noir_et_blanc, "", "Black Large Impressions"},   // large sheets (A3, tabloid)
    {C::grand_format_couleur, "", "Color Large Impressions"},
};
constexpr TableConstructeur TABLES_XEROX[] = {
    {"1.3.6.1.4.1.253.8.53.13.2.1", "6.1.20", "8.1.20", {}, REGLES_XEROX},
};

// HP, status-prt-eng 11.2.3.9.4.2.1.4.1.2 (HP-LASERJET-COMMON-MIB): scalars.
constexpr Regle REGLES_HP[] = {
    {C::total, "Pages totales du moteur", {}, {}, "5.0"},   // total-engine-page-count
    {C::noir_et_blanc, "Pages monochromes", {}, {}, "6.0"}, // total-mono-page-count
    {C::couleur, "Pages couleur", {}, {}, "7.0"},           // total-color-page-count
    {C::recto_verso, "Pages recto verso", {}, {}, "22.0"},  // duplex-page-count
};
constexpr TableConstructeur TABLES_HP[] = {
    {"1.3.6.1.4.1.11.2.3.9.4.2.1.4.1.2", "", {}, {}, REGLES_HP},
};

// Konica Minolta, system counters 18334.1.1.1.5.7.2 (no public MIB): function counters
// .2.1.5.C.F and large-paper counters .2.1.7.C.F, colour C (1 black, 2 full colour, 3 mono,
// 4 two colours), function F (1 copy, 2 print). Mono (3) may be black or a single colour
// depending on the model, so it is shown but left out of the totals.
constexpr Regle REGLES_KONICA[] = {
    {C::total, "Total", {}, {}, "1.1.0"},                                // total counter
    {C::recto_verso, "Total recto verso", {}, {}, "1.3.0"},             // duplex counter
    {C::numerisation, "Numérisations", {}, {}, "1.5.0"},                // scan counter
    {C::noir_et_blanc, "Copies noir", {}, {}, "2.1.5.1.1"},             // function counter, black, copy
    {C::noir_et_blanc, "Impressions noir", {}, {}, "2.1.5.1.2"},        // function counter, black, print
    {C::couleur, "Copies couleur", {}, {}, "2.1.5.2.1"},                // function counter, full colour, copy
    {C::couleur, "Impressions couleur", {}, {}, "2.1.5.2.2"},           // function counter, full colour, print
    {C::copie, "Copies mono", {}, {}, "2.1.5.3.1"},                     // function counter, mono, copy
    {C::impression, "Impressions mono", {}, {}, "2.1.5.3.2"},           // function counter, mono, print
    {C::couleur, "Copies deux couleurs", {}, {}, "2.1.5.4.1"},          // function counter, two colours, copy
    {C::couleur, "Impressions deux couleurs", {}, {}, "2.1.5.4.2"},     // function counter, two colours, print
    {C::grand_format_noir_et_blanc, "Copies noir grand format", {}, {}, "2.1.7.1.1"},        // large, black, copy
    {C::grand_format_noir_et_blanc, "Impressions noir grand format", {}, {}, "2.1.7.1.2"},   // large, black, print
    {C::grand_format_couleur, "Copies couleur grand format", {}, {}, "2.1.7.2.1"},           // large, colour, copy
    {C::grand_format_couleur, "Impressions couleur grand format", {}, {}, "2.1.7.2.2"},      // large, colour, print
    {C::grand_format_couleur, "Copies deux couleurs grand format", {}, {}, "2.1.7.4.1"},     // large, two colours, copy
    {C::grand_format_couleur, "Impressions deux couleurs grand format", {}, {}, "2.1.7.4.2"},// large, two colours, print
};
constexpr TableConstructeur TABLES_KONICA[] = {
    {"1.3.6.1.4.1.18334.1.1.1.5.7.2", "", {}, {}, REGLES_KONICA},
};

// Kyocera and its OEM brands, kmColorModeEntry 1347.42.2.2.1.1 (KMCOMMON-MIB): one row per
// colour mode, named by kmColorModeName (col 2), counted by kmColorModeCounterItem (col 3).
// The function x colour mode table (42.3.1.2) names neither its functions nor its modes, and
// the published readings of it disagree: it is not read.
constexpr Regle REGLES_KYOCERA[] = {
    {C::noir_et_blanc, "", {}, "black"},        // kmColorModeName "Black & White"...
    {C::noir_et_blanc, "", {}, "monochrome"},
    {C::couleur, "", {}, "color"},              // "Full Color", "Mono Color"...
    {C::couleur, "", {}, "colour"},
};
constexpr TableConstructeur TABLES_KYOCERA[] = {
    {"1.3.6.1.4.1.1347.42.2.2.1.1", "3", "2", {}, REGLES_KYOCERA},
};

// Lexmark, paperGeneralCountEntry 641.6.4.2.1.1 (LEXMARK-MPS-MIB): paperGeneralCountType
// (col 2) says what a row counts, paperGeneralCountValue (col 4, Counter32) holds it.
constexpr Regle REGLES_LEXMARK[] = {
    {C::total, "Total", {}, {}, {}, {2, TOUT, TOUT}},                  // totalSafe(2)
    {C::noir_et_blanc, "Total N&B", {}, {}, {}, {3, TOUT, TOUT}},      // totalMonoSafe(3)
    {C::couleur, "Total couleur", {}, {}, {}, {4, TOUT, TOUT}},        // totalColorSafe(4)
    {C::impression, "Impressions N&B", {}, {}, {}, {17, TOUT, TOUT}},  // printMono(17)
    {C::impression, "Impressions couleur", {}, {}, {}, {18, TOUT, TOUT}},   // printColor(18)
    {C::copie, "Copies N&B", {}, {}, {}, {33, TOUT, TOUT}},            // copyMono(33)
    {C::copie, "Copies couleur", {}, {}, {}, {34, TOUT, TOUT}},        // copyColor(34)
};
constexpr TableConstructeur TABLES_LEXMARK[] = {
    {"1.3.6.1.4.1.641.6.4.2.1.1", "4", {}, {"2"}, REGLES_LEXMARK},
};

// Brother, brPrintPagesFuncEntry 2435.2.3.9.4.2.1.5.5.52.21.1 (BROTHER-MIB): the function type
// (col 2) says what a row counts, its counter is col 3.
constexpr Regle REGLES_BROTHER[] = {
    {C::impression, "Impressions (total)", {}, {}, {}, {1, TOUT, TOUT}},   // print total (1)
    {C::copie, "Copies (total)", {}, {}, {}, {3, TOUT, TOUT}},             // copy total (3)
    {C::noir_et_blanc, "Impressions N&B", {}, {}, {}, {7, TOUT, TOUT}},    // print mono (7)
    {C::noir_et_blanc, "Copies N&B", {}, {}, {}, {9, TOUT, TOUT}},         // copy mono (9)
    {C::couleur, "Impressions couleur", {}, {}, {}, {5, TOUT, TOUT}},      // print colour (5)
    {C::couleur, "Copies couleur", {}, {}, {}, {4, TOUT, TOUT}},           // copy colour (4)
};
constexpr TableConstructeur TABLES_BROTHER[] = {
    {"1.3.6.1.4.1.2435.2.3.9.4.2.1.5.5.52.21.1", "3", {}, {"2"}, REGLES_BROTHER},
};

// Samsung, scmHrDevCountEntry 236.11.5.11.53.11.2.1 (SAMSUNG-HOST-RESOURCES-EXT-MIB): job type
// (col 2: 1 print, 2 copy, 5 scan), media size (col 3: 20 A3), colour (col 6: 1 full,
// 2 single, 3 mono), Counter32 (col 7). One row per job, size and colour: rules add them up.
constexpr Regle REGLES_SAMSUNG[] = {
    {C::noir_et_blanc, "Impressions mono", {}, {}, {}, {1, TOUT, 3}},        // print, mono
    {C::noir_et_blanc, "Copies mono", {}, {}, {}, {2, TOUT, 3}},             // copy, mono
    {C::couleur, "Impressions couleur", {}, {}, {}, {1, TOUT, 1}},           // print, full colour
    {C::couleur, "Impressions une couleur", {}, {}, {}, {1, TOUT, 2}},       // print, single colour
    {C::couleur, "Copies couleur", {}, {}, {}, {2, TOUT, 1}},                // copy, full colour
    {C::couleur, "Copies une couleur", {}, {}, {}, {2, TOUT, 2}},            // copy, single colour
    {C::grand_format_noir_et_blanc, "Impressions mono A3", {}, {}, {}, {1, 20, 3}},   // print, a3, mono
    {C::grand_format_noir_et_blanc, "Copies mono A3", {}, {}, {}, {2, 20, 3}},        // copy, a3, mono
    {C::grand_format_couleur, "Impressions couleur A3", {}, {}, {}, {1, 20, 1}},      // print, a3, full
    {C::grand_format_couleur, "Impressions une couleur A3", {}, {}, {}, {1, 20, 2}},  // print, a3, single
    {C::grand_format_couleur, "Copies couleur A3", {}, {}, {}, {2, 20, 1}},           // copy, a3, full
    {C::grand_format_couleur, "Copies une couleur A3", {}, {}, {}, {2, 20, 2}},       // copy, a3, single
    {C::numerisation, "Numérisations", {}, {}, {}, {5, TOUT, TOUT}},                 // scan
};
constexpr TableConstructeur TABLES_SAMSUNG[] = {
    {"1.3.6.1.4.1.236.11.5.11.53.11.2.1", "7", {}, {"2", "3", "6"}, REGLES_SAMSUNG},
};

constexpr CarteConstructeur CARTES[] = {
    {"2385", "Sharp", TABLES_SHARP},
    {"367", "Ricoh", TABLES_RICOH},
    {"253", "Xerox", TABLES_XEROX},
    {"11", "HP", TABLES_HP},
    {"18334", "Konica Minolta", TABLES_KONICA},
    {"1347", "Kyocera", TABLES_KYOCERA},
    {"641", "Lexmark", TABLES_LEXMARK},
    {"2435", "Brother", TABLES_BROTHER},
    {"236", "Samsung", TABLES_SAMSUNG},
};

// ---------------------------------------------------------------------------------------
// Interpreter

std::string joindre(std::string_view a, std::string_view b) {
    std::string r(a);
    if (!b.empty()) {
        r += '.';
        r += b;
    }
    return r;
}

std::string racine_valeurs(const TableConstructeur& t) { return joindre(t.entree, t.colonne_valeur); }

// Device texts often end in zero octets or blanks.
std::string_view nettoye(std::string_view t) {
    const auto est_blanc = [](char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!t.empty() && est_blanc(t.back())) t.remove_suffix(1);
    while (!t.empty() && est_blanc(t.front())) t.remove_prefix(1);
    return t;
}

bool compte_dans_les_totaux(Categorie c) {
    return c == C::total || c == C::noir_et_blanc || c == C::couleur || c == C::grand_format_noir_et_blanc ||
           c == C::grand_format_couleur;
}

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

bool regle_prend(const Regle& r, std::string_view rang, std::string_view nom_lu,
                 const std::array<std::optional<std::int64_t>, 3>& codes) {
    if (!r.rang.empty() && r.rang != rang) return false;
    if (!r.nom_lu.empty() && texte::minuscules(nom_lu) != texte::minuscules(r.nom_lu)) return false;
    if (!r.mot.empty() && !texte::contient(texte::minuscules(nom_lu), texte::minuscules(r.mot))) return false;
    for (std::size_t i = 0; i < r.codes.size(); ++i) {
        if (r.codes[i] == TOUT) continue;
        if (!codes[i] || *codes[i] != r.codes[i]) return false;
    }
    return true;
}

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
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i > 0xFFFFFFFFll;
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return *u > 0xFFFFFFFFull;
    return false;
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

}  // namespace

std::span<const CarteConstructeur> cartes_constructeurs() { return CARTES; }

const CarteConstructeur* carte_constructeur(std::string_view numero) {
    for (const auto& c : CARTES) {
        if (c.numero == numero) return &c;
    }
    return nullptr;
}

std::vector<std::string> racines_constructeur(const CarteConstructeur& carte) {
    std::vector<std::string> racines;
    auto ajouter = [&](std::string r) {
        if (std::find(racines.begin(), racines.end(), r) == racines.end()) racines.push_back(std::move(r));
    };
    for (const auto& t : carte.tables) {
        ajouter(racine_valeurs(t));
        if (!t.colonne_nom.empty()) ajouter(joindre(t.entree, t.colonne_nom));
        for (const auto col : t.colonnes_codes) {
            if (!col.empty()) ajouter(joindre(t.entree, col));
        }
    }
    return racines;
}

InterpretationConstructeur interpreter_constructeur(const CarteConstructeur& carte, const Brut& valeurs,
                                                    const Valeur& compteur_total_standard) {
    InterpretationConstructeur r;
    auto& compteurs = r.compteurs;
    compteurs.constructeur = std::string(carte.constructeur);

    // A category's total comes from the first table that has it; a table's rows of one
    // category add up (copies + prints, or the colour modes).
    std::set<Categorie> deja;
    for (const auto& table : carte.tables) {
        const std::string racine = racine_valeurs(table);
        std::vector<std::pair<Categorie, EntierExact>> sommes;
        std::set<Categorie> vues;
        for (const auto& [oid, valeur] : valeurs) {
            if (!snmp::sous_racine(oid, racine) || !est_entier(valeur)) continue;
            const std::string_view rang = std::string_view(oid).substr(racine.size() + 1);

            std::string nom_lu;
            if (!table.colonne_nom.empty()) {
                const auto* n = valeurs.trouver(joindre(joindre(table.entree, table.colonne_nom), rang));
                if (const auto* t = n ? texte_de(*n) : nullptr) nom_lu = std::string(nettoye(*t));
            }
            std::array<std::optional<std::int64_t>, 3> codes;
            for (std::size_t i = 0; i < codes.size(); ++i) {
                if (table.colonnes_codes[i].empty()) continue;
                codes[i] = entier_signe(valeurs.trouver(joindre(joindre(table.entree, table.colonnes_codes[i]), rang)));
            }

            const Regle* premiere = nullptr;
            std::set<Categorie> categories;
            for (const auto& regle : table.regles) {
                if (!regle_prend(regle, rang, nom_lu, codes)) continue;
                if (!premiere) premiere = &regle;
                categories.insert(regle.categorie);
            }
            if (!premiere) continue;

            LigneConstructeur ligne{oid, nom_lu.empty() ? std::string(premiere->nom) : nom_lu, valeur};
            if (negatif(valeur)) {
                r.avertissements.push_back("Compteur du constructeur « " + ligne.nom + " » (" + oid + ") négatif : " +
                                           texte_valeur(valeur) + ", gardé tel quel.");
            } else if (au_dela_de_32_bits(valeur)) {
                r.avertissements.push_back("Compteur du constructeur « " + ligne.nom + " » (" + oid +
                                           ") au-delà de 32 bits : " + texte_valeur(valeur) + ", gardé exact.");
            }
            const auto exact = *EntierExact::depuis(valeur);
            for (const auto c : categories) {
                if (!compte_dans_les_totaux(c) || deja.contains(c)) continue;
                auto it = std::find_if(sommes.begin(), sommes.end(), [&](const auto& s) { return s.first == c; });
                if (it == sommes.end()) sommes.emplace_back(c, exact); else it->second = it->second + exact;
                vues.insert(c);
            }
            compteurs.lignes.push_back(std::move(ligne));
        }
        for (const auto& [c, somme] : sommes) *total_de(compteurs.totaux, c) = somme;
        deja.insert(vues.begin(), vues.end());
    }

    std::stable_sort(compteurs.lignes.begin(), compteurs.lignes.end(),
                     [](const auto& a, const auto& b) { return snmp::cle_inferieure(a.oid, b.oid); });

    auto& controle = compteurs.controle;
    controle.compteur_total = compteur_total_standard;
    const auto& t = compteurs.totaux;
    // A mono machine has no colour total: its black-and-white total alone is the sum.
    if (t.noir_et_blanc && t.couleur) controle.somme = *t.noir_et_blanc + *t.couleur;
    else if (t.noir_et_blanc) controle.somme = t.noir_et_blanc;
    else if (t.couleur) controle.somme = t.couleur;
    if (const auto standard = EntierExact::depuis(compteur_total_standard); standard && controle.somme) {
        controle.ecart = *controle.somme + -*standard;
        controle.egal = *controle.ecart == EntierExact{};
    }
    return r;
}

std::vector<std::string> completer_constructeur(FicheMachine& fiche, const CarteConstructeur* carte,
                                                const LectureConstructeur& lecture) {
    std::vector<std::string> notes;
    if (fiche.est_canon || !carte) return notes;
    for (const auto& [racine, probleme] : lecture.problemes) {
        notes.push_back("Compteurs du constructeur : la branche " + racine + " n'a pas été lue en entier (" +
                        probleme + ").");
    }
    auto interpretation = interpreter_constructeur(*carte, lecture.valeurs, fiche.compteur_total_standard);
    if (interpretation.compteurs.lignes.empty()) return notes;

    std::string totaux;
    for (const auto c : {C::noir_et_blanc, C::couleur, C::grand_format_noir_et_blanc, C::grand_format_couleur}) {
        if (!*total_de(interpretation.compteurs.totaux, c)) continue;
        if (!totaux.empty()) totaux += ", ";
        totaux += nom_categorie_total(c);
    }
    notes.push_back("Machine non Canon : " + std::to_string(interpretation.compteurs.lignes.size()) +
                    " compteur(s) lu(s) dans la MIB privée " + interpretation.compteurs.constructeur +
                    (totaux.empty() ? std::string(" (aucun total N&B / couleur).") : " (totaux : " + totaux + ")."));
    for (auto& a : interpretation.avertissements) fiche.avertissements.push_back(std::move(a));
    fiche.compteurs_constructeur = std::move(interpretation.compteurs);
    return notes;
}

void afficher_constructeur(const FicheMachine& fiche) {
    const auto& c = *fiche.compteurs_constructeur;
    const auto nd = [](const std::optional<EntierExact>& n) { return n ? n->decimal() : std::string("non disponible"); };
    console::ligne();
    console::ligne("Compteurs du constructeur (" + c.constructeur + ") :");
    for (const auto& l : c.lignes) console::ligne("  " + l.nom + " : " + texte_valeur(l.valeur));
    console::ligne("  Total N&B     : " + nd(c.totaux.noir_et_blanc));
    console::ligne("  Total couleur : " + nd(c.totaux.couleur));
    if (c.totaux.grand_format_noir_et_blanc) {
        console::ligne("  Total grand format N&B     : " + c.totaux.grand_format_noir_et_blanc->decimal());
    }
    if (c.totaux.grand_format_couleur) {
        console::ligne("  Total grand format couleur : " + c.totaux.grand_format_couleur->decimal());
    }
    if (c.controle.egal == false) {
        const auto& ecart = *c.controle.ecart;
        const std::string signe = ecart.decimal().starts_with('-') ? "" : "+";
        console::ligne("  Contrôle : N&B + couleur = " + c.controle.somme->decimal() +
                       ", compteur total standard = " + texte_valeur(c.controle.compteur_total) + " (écart " + signe +
                       ecart.decimal() + ")");
    }
}

}  // namespace releve::lecture
