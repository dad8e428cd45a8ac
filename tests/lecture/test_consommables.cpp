/*
 * Checks how raw SNMP walk results are turned into consumable entries, and how those entries show
 * up in a machine summary. Helpers build a Brut the way a table walk delivers it: column by
 * column, then colorant names. The Brut goes to interpreter_consommables, and the three lists it
 * returns (inks, waste bins, other supplies) are compared against the expected colour, percentage
 * and note. Further tests cover colour detection from text, ordering by numeric arcs, cells that
 * must be ignored, missing-ink notes and single level lines. Summary tests capture afficher_resume
 * output through a console redirect, and the fixture tests read recorded agents with lire_machine
 * against a local simulator.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commun/console.hpp"
#include "commun/valeur.hpp"
#include "lecture/consommables.hpp"
#include "lecture/detail.hpp"
#include "lecture/fiche.hpp"
#include "lecture/machine.hpp"
#include "outils/simulateur.hpp"

using namespace releve;
using namespace releve::lecture;
using namespace releve::lecture::detail;

namespace {

// Prefix of the supplies table entry; the trailing dot makes SUPPLIES + column + "." + index a
// complete cell OID.
const std::string SUPPLIES = "1.3.6.1.2.1.43.11.1.1.";
// Prefix of the colorant table entry; brut_de only fills its column 4, the colorant name, under
// the caller's key.
const std::string COLORANTS = "1.3.6.1.2.1.43.12.1.1.";

// One supplies row as an agent declares it; a column left empty is not in brut at all.
struct Rangee {
    // OID suffix of the row, e.g. "1.1"; its first arc (the whole index when there is no dot) is
    // what the colorant lookup pairs with column 3.
    std::string index;
    // Each column is optional so that a case can leave a cell out entirely, while Valeur(Nul{})
    // keeps the cell with a null value; the cases test both separately.
    std::optional<Valeur> description;
    std::optional<Valeur> classe;     // column 4
    std::optional<Valeur> type;       // column 5
    std::optional<Valeur> niveau;     // column 9
    std::optional<Valeur> capacite;   // column 8
    // Holds a colorant number, looked up as <first arc of index>.<number> among the colorant
    // names.
    std::optional<Valeur> colorant;   // column 3
};

// Column by column, the way a walk of the table hands the cells over.
Brut brut_de(const std::vector<Rangee>& rangees, const std::vector<std::pair<std::string, Valeur>>& colorants = {}) {
    Brut b;
    // Lies outside both tables, so it must yield no row; it also means the Brut is never empty
    // even when a case has no rows.
    b.ajouter("1.3.6.1.2.1.1.1.0", Valeur(std::string("imprimante d'essai")));
    // Member pointers let one loop emit every column; the array order sets the order in which
    // cells are inserted.
    const std::pair<const char*, std::optional<Valeur> Rangee::*> colonnes[] = {
        {"3", &Rangee::colorant}, {"4", &Rangee::classe},   {"5", &Rangee::type},
        {"6", &Rangee::description}, {"8", &Rangee::capacite}, {"9", &Rangee::niveau},
    };
    // Columns outer, rows inner and in the order given, so brut_de never sorts rows;
    // RangeesDansLOrdreDesArcs relies on this to check that the interpreter orders them itself. An
    // empty optional adds no cell.
    for (const auto& [numero, membre] : colonnes)
        for (const auto& r : rangees)
            if (r.*membre) b.ajouter(SUPPLIES + numero + "." + r.index, *(r.*membre));
    // Key "1.1" names colorant 1 of the rows whose index starts with arc 1.
    for (const auto& [cle, nom] : colorants) b.ajouter(COLORANTS + "4." + cle, nom);
    return b;
}

// Short builders for Valeur's text, signed and unsigned forms; nonsigne lets cases feed counters
// that arrive unsigned.
Valeur txt(const char* s) { return Valeur(std::string(s)); }
Valeur ent(std::int64_t i) { return Valeur(i); }
Valeur nonsigne(std::uint64_t u) { return Valeur(u); }

// Reduces a list to its indexes so ordering can be compared as plain strings.
std::vector<std::string> indexes(const std::vector<Consommable>& l) {
    std::vector<std::string> r;
    for (const auto& c : l) r.push_back(c.index);
    return r;
}

// Returns everything afficher_resume prints for the fiche, as one string.
std::string resume_de(const FicheMachine& fiche) {
    auto flux = std::make_shared<console::FluxTexte>();
    {
        // The inner block limits the redirect object's lifetime to the afficher_resume call, so
        // the text is read only after it has gone out of scope.
        console::DetournementSortie detour(flux);
        afficher_resume(fiche);
    }
    return flux->texte();
}

// Builds a responding fiche from the interpreted lists only; identity fields, the counter and
// non_lu are left for each test to set.
FicheMachine fiche_de(const Brut& brut) {
    FicheMachine f;
    f.ip = "127.0.0.1";
    f.repond = true;
    auto c = interpreter_consommables(brut);
    f.encres = std::move(c.encres);
    f.bacs_recuperateurs = std::move(c.bacs_recuperateurs);
    f.autres_consommables = std::move(c.autres_consommables);
    return f;
}

}  // namespace

TEST(Consommables, UneRangeeParCas) {
    // Used as an index into listes below, so the enumerator order must match the order of the
    // three lists there.
    enum Liste { ENCRES, BACS, AUTRES };
    // One row with its colorant names, plus the list it must land in and the expected colour,
    // percentage and note; pourcent and note are left empty when not expected.
    struct Cas {
        const char* nom;
        Rangee rangee;
        std::vector<std::pair<std::string, Valeur>> colorants;
        // The case table fixes the rule order: waste-bin words (also without accents, or "usag"
        // inside a word) win over the class; type 9 or the word tambour sends a row to the others;
        // class 4 goes to the bins; ink needs a colour and class 3, absent or null. A class given
        // as the text "3" is not taken as 3.
        Liste liste;
        // The description text is tried first, then the colorant table through column 3. Column 3
        // given as the text "1" still resolves, but a colorant name that is not text, a null
        // column, an unknown number or another device's entry all give no colour.
        std::optional<std::string> couleur;
        std::optional<int> pourcent;
        std::optional<std::string> note;
    };
    // Expected whenever level and capacity cannot give a percentage: level -1, text or absent, or
    // capacity -2, 0, absent or null.
    const std::string NC = "niveau non communiqué par la machine";
    // Names colorant 1 for rows whose index starts with 1 and whose column 3 holds 1.
    const std::vector<std::pair<std::string, Valeur>> NOIR_EN_1 = {{"1.1", txt("black")}};
    // Worked numbers: 1/8 = 12.5 rounds to 12 and 3/8 = 37.5 rounds to 38 (halves go to the even
    // neighbour); 1/200 = 0.5 gives 0; 150/100 clamps to 100; UINT64_MAX/100 gives 100 and
    // 5/UINT64_MAX gives 0. Level -3 gives its note even when the capacity is -2.
    const Cas cas[] = {
        // Percentages: double quotient, halves to the even neighbour, limited to 0-100.
        {"1 sur 8", {"1.1", txt("Black Toner"), ent(3), ent(3), ent(1), ent(8), {}}, {}, ENCRES, "noir", 12, {}},
        {"3 sur 8", {"1.1", txt("Cyan Toner"), ent(3), ent(3), ent(3), ent(8), {}}, {}, ENCRES, "cyan", 38, {}},
        {"1 sur 200", {"1.1", txt("Magenta Toner"), ent(3), ent(3), ent(1), ent(200), {}}, {}, ENCRES, "magenta", 0, {}},
        {"150 sur 100", {"1.1", txt("Yellow Toner"), ent(3), ent(3), ent(150), ent(100), {}}, {}, ENCRES, "jaune", 100, {}},
        {"0 sur 100", {"1.1", txt("Toner BK"), ent(3), ent(3), ent(0), ent(100), {}}, {}, ENCRES, "noir", 0, {}},
        {"compteurs non signes", {"1.1", txt("Black Toner"), ent(3), ent(3), nonsigne(40), nonsigne(100), {}}, {}, ENCRES, "noir", 40, {}},
        {"niveau au-dela de INT64_MAX", {"1.1", txt("Black Toner"), ent(3), ent(3), nonsigne(UINT64_MAX), ent(100), {}}, {}, ENCRES, "noir", 100, {}},
        {"capacite au-dela de INT64_MAX", {"1.1", txt("Black Toner"), ent(3), ent(3), ent(5), nonsigne(UINT64_MAX), {}}, {}, ENCRES, "noir", 0, {}},
        // Notes.
        {"-3", {"1.1", txt("Black Toner"), ent(3), ent(3), ent(-3), ent(100), {}}, {}, ENCRES, "noir", {}, "présent, niveau non chiffré"},
        {"-3 sans capacite", {"1.1", txt("Black Toner"), ent(3), ent(3), ent(-3), ent(-2), {}}, {}, ENCRES, "noir", {}, "présent, niveau non chiffré"},
        {"-2", {"1.1", txt("Black Toner"), ent(3), ent(3), ent(-2), ent(100), {}}, {}, ENCRES, "noir", {}, "niveau inconnu"},
        {"-1", {"1.1", txt("Black Toner"), ent(3), ent(3), ent(-1), ent(100), {}}, {}, ENCRES, "noir", {}, NC},
        {"capacite -2", {"1.1", txt("Black Toner"), ent(3), ent(3), ent(50), ent(-2), {}}, {}, ENCRES, "noir", {}, NC},
        {"capacite 0", {"1.1", txt("Black Toner"), ent(3), ent(3), ent(50), ent(0), {}}, {}, ENCRES, "noir", {}, NC},
        {"capacite absente", {"1.1", txt("Black Toner"), ent(3), ent(3), ent(50), {}, {}}, {}, ENCRES, "noir", {}, NC},
        {"capacite nulle", {"1.1", txt("Black Toner"), ent(3), ent(3), ent(50), Valeur(Nul{}), {}}, {}, ENCRES, "noir", {}, NC},
        {"niveau en texte", {"1.1", txt("Black Toner"), ent(3), ent(3), txt("50"), ent(100), {}}, {}, ENCRES, "noir", {}, NC},
        {"niveau absent", {"1.1", txt("Black Toner"), ent(3), ent(3), {}, ent(100), {}}, {}, ENCRES, "noir", {}, NC},
        // Classification, first rule that holds.
        {"tambour type 9", {"1.1", txt("Black Drum Unit"), ent(3), ent(9), ent(50), ent(100), {}}, {}, AUTRES, "noir", 50, {}},
        {"mot tambour", {"1.1", txt("Unité TAMBOUR noir"), ent(3), ent(3), ent(1), ent(2), {}}, {}, AUTRES, "noir", 50, {}},
        {"type 9 sans mot", {"1.1", txt("Cyan OPC"), ent(3), ent(9), ent(1), ent(2), {}}, {}, AUTRES, "cyan", 50, {}},
        {"mots avant la classe", {"1.1", txt("Waste Toner Box"), ent(3), ent(4), ent(-3), ent(-2), {}}, {}, BACS, {}, {}, "présent, niveau non chiffré"},
        {"classe 4 sans mot", {"1.1", txt("Box"), ent(4), ent(20), ent(10), ent(100), {}}, {}, BACS, {}, 10, {}},
        {"classe 4 coloree", {"1.1", txt("Black Toner Collection"), ent(4), ent(4), ent(10), ent(100), {}}, {}, BACS, "noir", 10, {}},
        {"E majuscule", {"1.1", txt("BAC RÉCUPÉRATEUR"), ent(1), ent(1), ent(30), ent(100), {}}, {}, BACS, {}, 30, {}},
        {"sans accent", {"1.1", txt("Recuperateur"), ent(1), ent(1), ent(30), ent(100), {}}, {}, BACS, {}, 30, {}},
        {"usag dans un mot", {"1.1", txt("Toner usagé"), ent(1), ent(1), ent(30), ent(100), {}}, {}, BACS, {}, 30, {}},
        {"collecteur", {"1.1", txt("Collecteur de toner noir"), {}, {}, ent(30), ent(100), {}}, {}, BACS, "noir", 30, {}},
        {"developpeur classe 3", {"1.1", txt("Yellow Developer"), ent(3), ent(20), ent(9), ent(10), {}}, {}, ENCRES, "jaune", 90, {}},
        {"developpeur classe 1", {"1.1", txt("Yellow Developer"), ent(1), ent(20), ent(9), ent(10), {}}, {}, AUTRES, "jaune", 90, {}},
        {"classe absente", {"1.1", txt("Magenta Cartridge"), {}, {}, ent(9), ent(10), {}}, {}, ENCRES, "magenta", 90, {}},
        {"classe nulle", {"1.1", txt("Magenta Cartridge"), Valeur(Nul{}), {}, ent(9), ent(10), {}}, {}, ENCRES, "magenta", 90, {}},
        {"classe en texte", {"1.1", txt("Magenta Cartridge"), txt("3"), {}, ent(9), ent(10), {}}, {}, AUTRES, "magenta", 90, {}},
        {"sans couleur", {"1.1", txt("Fuser Kit"), ent(3), ent(15), ent(9), ent(10), {}}, {}, AUTRES, {}, 90, {}},
        // Colour through the colorant table.
        {"colorant noir", {"1.1", {}, ent(3), ent(3), ent(45), ent(100), ent(1)}, NOIR_EN_1, ENCRES, "noir", 45, {}},
        {"colorant en compteur", {"1.1", {}, ent(3), ent(3), ent(45), ent(100), nonsigne(1)}, NOIR_EN_1, ENCRES, "noir", 45, {}},
        {"description non texte", {"1.1", ent(7), ent(3), ent(3), ent(45), ent(100), ent(1)}, NOIR_EN_1, ENCRES, "noir", 45, {}},
        {"description d'abord", {"1.1", txt("Cyan Toner"), ent(3), ent(3), ent(45), ent(100), ent(1)}, NOIR_EN_1, ENCRES, "cyan", 45, {}},
        {"colorant d'un autre peripherique", {"1.1", {}, ent(3), ent(3), ent(45), ent(100), ent(1)}, {{"2.1", txt("black")}}, AUTRES, {}, 45, {}},
        {"colorant inconnu", {"1.1", {}, ent(3), ent(3), ent(45), ent(100), ent(2)}, NOIR_EN_1, AUTRES, {}, 45, {}},
        {"colorant entier", {"1.1", {}, ent(3), ent(3), ent(45), ent(100), ent(1)}, {{"1.1", ent(1)}}, AUTRES, {}, 45, {}},
        {"colonne 3 nulle", {"1.1", {}, ent(3), ent(3), ent(45), ent(100), Valeur(Nul{})}, NOIR_EN_1, AUTRES, {}, 45, {}},
        {"colonne 3 en texte", {"1.1", {}, ent(3), ent(3), ent(45), ent(100), txt("1")}, NOIR_EN_1, ENCRES, "noir", 45, {}},
        {"index sans point", {"4", {}, ent(3), ent(3), ent(45), ent(100), ent(2)}, {{"4.2", txt("Yellow")}}, ENCRES, "jaune", 45, {}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // Each case gets its own Brut, holding only its row and colorant names.
        const auto r = interpreter_consommables(brut_de({c.rangee}, c.colorants));
        const std::vector<Consommable>* listes[] = {&r.encres, &r.bacs_recuperateurs, &r.autres_consommables};
        // Exactly one list must hold the row; ASSERT stops the case before front() is called on an
        // empty list.
        for (int l = ENCRES; l <= AUTRES; ++l) ASSERT_EQ(listes[l]->size(), l == c.liste ? 1u : 0u) << "liste " << l;
        const Consommable& e = listes[c.liste]->front();
        EXPECT_EQ(e.index, c.rangee.index);
        // When texte_de yields no text for the description, the expected description is empty.
        const std::string* d = c.rangee.description ? texte_de(*c.rangee.description) : nullptr;
        EXPECT_EQ(e.description, d ? *d : "");
        EXPECT_EQ(e.couleur, c.couleur);
        EXPECT_EQ(e.pourcent, c.pourcent);
        EXPECT_EQ(e.note, c.note);
        // Raw level and capacity are kept as given, with ABSENT standing for a missing cell.
        EXPECT_EQ(e.niveau, c.rangee.niveau.value_or(ABSENT));
        EXPECT_EQ(e.capacite, c.rangee.capacite.value_or(ABSENT));
    }
}

TEST(Consommables, CouleurDuTexte) {
    // When black shares a text with another colour, the other colour is returned whatever the word
    // order. BK and the French names count; empty, null or non-text values give none.
    const std::pair<Valeur, std::optional<std::string>> cas[] = {
        {txt("Cyan/Black Toner"), "cyan"},       {txt("Toner noir et magenta"), "magenta"},
        {txt("TONER JAUNE"), "jaune"},           {txt("yellow"), "jaune"},
        {txt("Toner BK"), "noir"},               {txt("NOIR"), "noir"},
        {txt("Drum"), std::nullopt},             {txt(""), std::nullopt},
        {Valeur(Nul{}), std::nullopt},           {ent(1), std::nullopt},
    };
    // texte_valeur renders the value in the failure message.
    for (const auto& [texte, couleur] : cas) EXPECT_EQ(couleur_depuis_texte(texte), couleur) << texte_valeur(texte);
}

TEST(Consommables, RangeesDansLOrdreDesArcs) {
    // Inserted out of order; the walk order of a real table is column by column.
    const auto r = interpreter_consommables(brut_de({
        {"1.10", txt("Black Toner 2"), ent(3), ent(3), ent(1), ent(2), {}},
        {"2.1", txt("Cyan Toner"), ent(3), ent(3), ent(1), ent(2), {}},
        {"1.2", txt("Black Toner 1"), ent(3), ent(3), ent(1), ent(2), {}},
        {"1.9", txt("Waste Box"), ent(4), ent(4), ent(1), ent(2), {}},
        {"1.1", txt("Drum"), ent(3), ent(9), ent(1), ent(2), {}},
    }));
    // Rows sort by numeric arcs, not as strings: 1.2 before 1.10 before 2.1. Each list keeps that
    // order.
    EXPECT_EQ(indexes(r.encres), (std::vector<std::string>{"1.2", "1.10", "2.1"}));
    EXPECT_EQ(indexes(r.bacs_recuperateurs), (std::vector<std::string>{"1.9"}));
    EXPECT_EQ(indexes(r.autres_consommables), (std::vector<std::string>{"1.1"}));

    // Row numbers wider than 64 bits still order by their value.
    const auto larges = interpreter_consommables(brut_de({
        {"1.18446744073709551617", txt("Black Toner 2"), ent(3), ent(3), ent(1), ent(2), {}},
        {"1.18446744073709551616", txt("Black Toner 1"), ent(3), ent(3), ent(1), ent(2), {}},
    }));
    // Both second arcs exceed UINT64_MAX (2^64 and 2^64 + 1), so parsing arcs into uint64_t could
    // not order them.
    EXPECT_EQ(indexes(larges.encres), (std::vector<std::string>{"1.18446744073709551616", "1.18446744073709551617"}));
}

TEST(Consommables, ColonnesInconnuesEtCellulesSansRangee) {
    Brut b = brut_de({{"1.1", txt("Black Toner"), ent(3), ent(3), ent(1), ent(2), {}}});
    b.ajouter(SUPPLIES + "2.1.1", ent(1));       // other columns ride along without effect
    b.ajouter(SUPPLIES + "7.1.1", ent(13));
    b.ajouter(SUPPLIES + "9", ent(1));           // no instance: no row
    // Begins with the same characters as SUPPLIES without its final dot, so a prefix test that
    // ignores the dot would take it as a supplies cell.
    b.ajouter("1.3.6.1.2.1.43.11.1.10.1.1", ent(99));  // not the entry
    b.ajouter(COLORANTS + "3.1.1", txt("cyan"));  // colorant column other than 4
    const auto r = interpreter_consommables(b);
    ASSERT_EQ(r.encres.size(), 1u);
    // Level 1 over capacity 2 gives 50, which shows that the extra cells changed nothing.
    EXPECT_EQ(r.encres[0].pourcent, 50);
    EXPECT_TRUE(r.bacs_recuperateurs.empty());
    EXPECT_TRUE(r.autres_consommables.empty());
    // An empty Brut yields no rows rather than failing.
    EXPECT_EQ(interpreter_consommables(Brut{}).encres.size(), 0u);
}

TEST(Consommables, NotesDesEncresManquantes) {
    const std::string NOIR = "Niveau d'encre noir non disponible.";
    const std::string CYAN = "Niveau d'encre cyan non disponible.";
    const std::string MAGENTA = "Niveau d'encre magenta non disponible.";
    const std::string JAUNE = "Niveau d'encre jaune non disponible.";
    struct Cas {
        const char* nom;
        std::vector<Rangee> rangees;
        std::vector<std::string> notes;
    };
    // A colour counts as present only when some ink row of that colour has a percentage. A
    // note-only black is missing, yellow at 0 % is present, one numbered black out of two is
    // enough, and a black drum in the other list does not count. Notes follow the order black,
    // cyan, magenta, yellow.
    const Cas cas[] = {
        {"rien de declare", {}, {NOIR, CYAN, MAGENTA, JAUNE}},
        {"monochrome", {{"1.1", txt("Black Toner"), ent(3), ent(3), ent(45), ent(100), {}}}, {CYAN, MAGENTA, JAUNE}},
        {"note seule", {{"1.1", txt("Black Toner"), ent(3), ent(3), ent(-2), ent(100), {}},
                        {"1.2", txt("Yellow Toner"), ent(3), ent(3), ent(0), ent(100), {}}},
         {NOIR, CYAN, MAGENTA}},
        {"deux noirs", {{"1.1", txt("Black Toner"), ent(3), ent(3), ent(-3), ent(100), {}},
                        {"1.2", txt("Black Toner"), ent(3), ent(3), ent(10), ent(100), {}}},
         {CYAN, MAGENTA, JAUNE}},
        {"tambour noir", {{"1.1", txt("Black Drum Unit"), ent(3), ent(9), ent(45), ent(100), {}}}, {NOIR, CYAN, MAGENTA, JAUNE}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        EXPECT_EQ(notes_encres_manquantes(interpreter_consommables(brut_de(c.rangees)).encres), c.notes);
    }
}

TEST(Consommables, LigneDeNiveau) {
    Consommable c;
    c.description = "Fuser Kit";
    c.pourcent = 7;
    // With a percentage, the line is the description, a colon, the number and %.
    EXPECT_EQ(ligne_niveau(c), "Fuser Kit : 7 %");
    c.description.clear();
    c.pourcent.reset();
    c.note = "niveau inconnu";
    // An empty description becomes (sans nom), and a missing percentage shows non disponible with
    // the note in parentheses.
    EXPECT_EQ(ligne_niveau(c), "(sans nom) : non disponible (niveau inconnu)");
}

// Whole summaries, so the sections are checked at their place between the identity block
// and the total counter, and the missing-ink notes after the machine's own notes.
TEST(Consommables, ResumeCopieurCouleur) {
    // Row 1.10 prints right after 1.1, grouped with the other black, so the summary lists inks by
    // colour (black, cyan, magenta, yellow) and by index within a colour. Row 1.4 has no
    // description, so its yellow comes from colorant 4 and its name prints as ().
    auto fiche = fiche_de(brut_de(
        {
            {"1.1", txt("GPR-55 Black Toner"), ent(3), ent(3), ent(1), ent(8), ent(1)},
            {"1.2", txt("GPR-55 Cyan Toner"), ent(3), ent(3), ent(-2), ent(100), ent(2)},
            {"1.3", txt("GPR-55 Magenta Toner"), ent(3), ent(3), ent(0), ent(100), ent(3)},
            {"1.4", {}, ent(3), ent(3), ent(80), ent(100), ent(4)},
            {"1.10", txt("GPR-55 Black Toner (2)"), ent(3), ent(3), ent(-3), ent(-2), ent(1)},
            {"1.5", txt("Waste Toner Box"), ent(4), ent(4), ent(-3), ent(-2), {}},
            {"1.6", {}, ent(4), ent(20), ent(30), ent(100), {}},
            {"1.7", txt("Drum Unit (Black)"), ent(3), ent(9), ent(3), ent(8), ent(1)},
            {"1.8", {}, ent(1), ent(15), ent(-1), ent(100), {}},
        },
        {{"1.1", txt("black")}, {"1.2", txt("cyan")}, {"1.3", txt("magenta")}, {"1.4", txt("yellow")}}));
    fiche.version_snmp = "v2c";
    fiche.marque = "Ricoh";
    fiche.modele = txt("MP C3004");
    fiche.numero_serie = txt("E175M123456");
    fiche.nom_reseau = txt("copieur-accueil");
    fiche.compteur_total_standard = ent(123456);
    // Missing-ink notes go after the machine's own. Only cyan is missing here, since its row
    // carries only a note; magenta at 0 % counts as read.
    for (auto& n : notes_encres_manquantes(fiche.encres)) fiche.non_lu.push_back(n);
    // The identity block is framed by two rules of 70 '=' characters.
    const std::string cadre(70, '=');
    // Waste bins print their percentage followed by plein. The drum's 3/8 = 37.5 rounds to 38, and
    // the untyped 1.8 row with level -1 gets the not-communicated note.
    EXPECT_EQ(resume_de(fiche),
              "\n" + cadre + "\nMACHINE 127.0.0.1\n" + cadre +
                  "\n"
                  "Version SNMP  : v2c\n"
                  "Marque        : Ricoh\n"
                  "Modèle        : MP C3004\n"
                  "N° de série   : E175M123456\n"
                  "Nom réseau    : copieur-accueil\n"
                  "\n"
                  "Niveaux d'encre :\n"
                  "  Noir     12 %   (GPR-55 Black Toner)\n"
                  "  Noir     non disponible (présent, niveau non chiffré) (GPR-55 Black Toner (2))\n"
                  "  Cyan     non disponible (niveau inconnu) (GPR-55 Cyan Toner)\n"
                  "  Magenta  0 %   (GPR-55 Magenta Toner)\n"
                  "  Jaune    80 %   ()\n"
                  "Bacs récupérateurs :\n"
                  "  Waste Toner Box : non disponible (présent, niveau non chiffré)\n"
                  "  (sans nom) : 30 % plein\n"
                  "Autres consommables déclarés :\n"
                  "  Drum Unit (Black) : 38 %\n"
                  "  (sans nom) : non disponible (niveau non communiqué par la machine)\n"
                  "\n"
                  "Compteur total standard (MIB imprimante) : 123456\n"
                  "\n"
                  "Ce qui n'a pas pu être lu :\n"
                  "  - Niveau d'encre cyan non disponible.\n");
}

TEST(Consommables, ResumeImprimanteMonochrome) {
    auto fiche = fiche_de(brut_de({
        {"1.1", txt("Black Toner Cartridge"), ent(3), ent(3), ent(45), ent(100), {}},
    }));
    fiche.version_snmp = "v1";
    fiche.marque = "Brother";
    fiche.modele = txt("HL-L5100DN");
    fiche.nom_reseau = txt("BRN3C2AF4");
    fiche.compteur_total_standard = ent(8812);
    // Set before the ink notes are appended, so the test checks that they follow the machine's own
    // note.
    fiche.non_lu = {"Numéro de série non communiqué par la machine."};
    for (auto& n : notes_encres_manquantes(fiche.encres)) fiche.non_lu.push_back(n);
    const std::string cadre(70, '=');
    // Colours with no ink row print non disponible without a note, and the bins line says none are
    // declared. The other-supplies section is left out when that list is empty, and an absent
    // serial prints non disponible.
    EXPECT_EQ(resume_de(fiche),
              "\n" + cadre + "\nMACHINE 127.0.0.1\n" + cadre +
                  "\n"
                  "Version SNMP  : v1\n"
                  "Marque        : Brother\n"
                  "Modèle        : HL-L5100DN\n"
                  "N° de série   : non disponible\n"
                  "Nom réseau    : BRN3C2AF4\n"
                  "\n"
                  "Niveaux d'encre :\n"
                  "  Noir     45 %   (Black Toner Cartridge)\n"
                  "  Cyan     non disponible\n"
                  "  Magenta  non disponible\n"
                  "  Jaune    non disponible\n"
                  "Bacs récupérateurs : non disponible (la machine n'en déclare pas)\n"
                  "\n"
                  "Compteur total standard (MIB imprimante) : 8812\n"
                  "\n"
                  "Ce qui n'a pas pu être lu :\n"
                  "  - Numéro de série non communiqué par la machine.\n"
                  "  - Niveau d'encre cyan non disponible.\n"
                  "  - Niveau d'encre magenta non disponible.\n"
                  "  - Niveau d'encre jaune non disponible.\n");
}

// The project's recordings served by a real agent: the supplies as lire_machine hands them over.
class ConsommablesSurSimulateur : public ::testing::Test {
protected:
    // Serves the named recording on the given loopback address and reads it back through
    // lire_machine, with community public, a delai of 2.0 and the simulator's port.
    static FicheMachine lire(const char* enregistrement, const char* ip) {
        // agent is local, so the simulator exists only while lire_machine runs; the fiche outlives
        // it.
        essais::Simulateur agent(essais::donnees(enregistrement), ip);
        return lire_machine(agent.ip(), {.communaute = "public", .delai = 2.0, .port = agent.port()});
    }
    static std::string sections(const FicheMachine& f) {
        const std::string tout = resume_de(f);
        const auto debut = tout.find("Niveaux d'encre :");
        const auto fin = tout.find("\n\nCompteur total standard");
        // When either marker is missing or out of order, the whole summary is returned, so the
        // equality check fails with the full text visible.
        if (debut == std::string::npos || fin == std::string::npos || fin < debut) return tout;
        // fin + 1 keeps the newline that ends the last supplies line and drops the blank line
        // before the counter.
        return tout.substr(debut, fin + 1 - debut);
    }
};

TEST_F(ConsommablesSurSimulateur, ImprimanteMonochrome) {
    // Its toner names no colour (and ends in a zero octet): black comes from the colorant table.
    const auto f = lire("imprimante_mono.snmprec", "127.0.0.42");
    // Stops the test if the simulated agent did not answer, since the expected sections would then
    // be absent.
    ASSERT_TRUE(f.repond);
    EXPECT_EQ(sections(f),
              "Niveaux d'encre :\n"
              "  Noir     45 %   (TK-3160)\n"
              "  Cyan     non disponible\n"
              "  Magenta  non disponible\n"
              "  Jaune    non disponible\n"
              "Bacs récupérateurs :\n"
              "  Waste Toner Box : 20 % plein\n"
              "Autres consommables déclarés :\n"
              "  Drum Unit DK-3170 : 67 %\n");
    // Nothing of the machine's own is missing, so the ink notes come first.
    ASSERT_GE(f.non_lu.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(f.non_lu.begin(), f.non_lu.begin() + 3),
              (std::vector<std::string>{"Niveau d'encre cyan non disponible.", "Niveau d'encre magenta non disponible.",
                                        "Niveau d'encre jaune non disponible."}));
}

TEST_F(ConsommablesSurSimulateur, CopieurCouleur) {
    const auto f = lire("canon_couleur.snmprec", "127.0.0.43");
    ASSERT_TRUE(f.repond);
    EXPECT_EQ(sections(f),
              "Niveaux d'encre :\n"
              "  Noir     62 %   (Canon GPR-55 Black Toner)\n"
              "  Cyan     35 %   (Canon GPR-55 Cyan Toner)\n"
              "  Magenta  8 %   (Canon GPR-55 Magenta Toner)\n"
              "  Jaune    71 %   (Canon GPR-55 Yellow Toner)\n"
              "Bacs récupérateurs :\n"
              "  Waste Toner Container : non disponible (présent, niveau non chiffré)\n"
              "Autres consommables déclarés :\n"
              "  Black Drum Unit : 45 %\n"
              "  Color Drum Unit : 52 %\n");
    // The first drum's colour comes from its description; the second drum's name is not one of the
    // colours, so it has none.
    ASSERT_EQ(f.autres_consommables.size(), 2u);
    EXPECT_EQ(f.autres_consommables[0].couleur, "noir");
    EXPECT_EQ(f.autres_consommables[1].couleur, std::nullopt);
    // All four inks have percentages, so no missing-ink note may appear anywhere in non_lu.
    for (const auto& note : f.non_lu) EXPECT_EQ(note.find("Niveau d'encre"), std::string::npos) << note;
}
