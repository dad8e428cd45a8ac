// Canon counters: tables, names, branch scan, totals, notes, summary section and JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commun/console.hpp"
#include "commun/json.hpp"
#include "lecture/canon.hpp"
#include "lecture/detail.hpp"
#include "lecture/machine.hpp"
#include "outils/simulateur.hpp"
#include "capture_console.hpp"

namespace releve::lecture {
namespace {

using namespace detail;

using Cellules = std::vector<std::pair<std::string, Valeur>>;

// Short builders for the three kinds of cell value the tests feed in: text, a signed integer
// (INTEGER) and an unsigned one (Counter32). The expectations below give each counter back in the
// kind it was given, e.g. u(4) stays u(4).
Valeur t(std::string s) { return Valeur{std::move(s)}; }
Valeur i(std::int64_t n) { return Valeur{n}; }
Valeur u(std::uint64_t n) { return Valeur{n}; }

// The two extremes that push the exact sums past 64 bits, e.g. 3 x U64_MAX = 55340232221128654845,
// and the signed floor -9223372036854775808.
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

// Held as std::string so that a cell OID can be built with +, e.g. TOUS + ".4.101".
const std::string TOUS = OID_CANON_COMPTEURS_TOUS;
const std::string ECRAN = OID_CANON_COMPTEURS_ECRAN;
const std::string NOMS_ECRAN = OID_CANON_NOMS_ECRAN;
const std::string NOMS_TOUS = OID_CANON_NOMS_TOUS;
const std::string BRANCHE = OID_CANON_BRANCHE_COMPTEURS;

// Gives root.column.row; cellule(TOUS, 4, "101") is TOUS + ".4.101", the value column 4 of row
// 101.
std::string cellule(const std::string& racine, int colonne, const std::string& ligne) {
    return racine + "." + std::to_string(colonne) + "." + ligne;
}

// Cells are added in list order, and that order matters: a later cell with the same OID replaces
// the earlier one, and the table readers see rows in the order their first cell came.
Brut brut_de(const Cellules& cellules) {
    Brut b;
    for (const auto& [oid, v] : cellules) b.ajouter(oid, v);
    return b;
}

// Wraps a plain number so that lookups and comparisons against NumeroCanon keys read short.
NumeroCanon n(std::uint64_t numero) { return NumeroCanon(numero); }

// Returns nullptr for a missing counter, so a test can ASSERT_NE before dereferencing instead of
// letting at() throw.
const CompteurCanon* trouver(const CompteursCanon& c, std::uint64_t numero) {
    auto it = c.find(n(numero));
    return it == c.end() ? nullptr : &it->second;
}

// Keys as text in the map's own iteration order, so one comparison checks both which counters
// exist and that they run in numeric order ("7" before "101", the 30-digit number last).
std::vector<std::string> cles(const CompteursCanon& c) {
    std::vector<std::string> r;
    for (const auto& [numero, _] : c) r.push_back(numero.texte());
    return r;
}

// ---------------------------------------------------------------------------------------

TEST(EntierExact, SommesEtProduitsExacts) {
    // Every case crosses or returns over the 2^64 line. Worked example: max * 2 is 2 x
    // 18446744073709551615 = 36893488147419103230.
    const auto max = EntierExact::depuis(U64_MAX);
    const auto min = EntierExact::depuis(I64_MIN);
    struct Cas {
        const char* nom;
        EntierExact valeur;
        const char* attendu;
    };
    // The "retour sous 2^64" case, traced: 36893488147419103230 - 2 - 18446744073709551616 =
    // 18446744073709551612. The sum climbs into the high word and comes back below it, and it must
    // still print right.
    const std::vector<Cas> cas = {
        {"zero", EntierExact(), "0"},
        {"milliard, tranche suivante", EntierExact::depuis(std::uint64_t{1'000'000'000}), "1000000000"},
        {"zeros au milieu", EntierExact::depuis(std::uint64_t{10'000'000'000'000'000'000u}), "10000000000000000000"},
        {"plus petit entier signe", min, "-9223372036854775808"},
        {"2^64 - 1 plus 1 passe au mot haut", max + EntierExact::depuis(std::uint64_t{1}), "18446744073709551616"},
        {"double de 2^64 - 1", max * 2, "36893488147419103230"},
        {"3 x (2^64 - 1)", max * 2 + max, "55340232221128654845"},
        {"retour sous 2^64 depuis le mot haut", max * 2 + EntierExact::depuis(std::int64_t{-1}) * 2 + min * 2,
         "18446744073709551612"},
        {"negatif plus grand l'emporte", EntierExact::depuis(std::int64_t{3}) + EntierExact::depuis(std::int64_t{-10}),
         "-7"},
        {"positif plus grand l'emporte", EntierExact::depuis(std::int64_t{-3}) + EntierExact::depuis(std::int64_t{10}),
         "7"},
        {"deux negatifs", min + min, "-18446744073709551616"},
        {"negatif et 2^64 - 1", min * 2 + max, "-1"},
        {"negatif fois zero", EntierExact::depuis(std::int64_t{-5}) * 0, "0"},
    };
    // decimal() is compared as text because values past 64 bits have no built-in integer to
    // compare with.
    for (const auto& c : cas) EXPECT_EQ(c.valeur.decimal(), c.attendu) << c.nom;

    // Zero has one form whatever the road to it, so totals compare equal.
    EXPECT_EQ(EntierExact::depuis(std::int64_t{-5}) + EntierExact::depuis(std::uint64_t{5}), EntierExact());
    // A product by zero from a negative must equal the default zero: there is no negative zero, so
    // a total can never differ from another by sign alone.
    EXPECT_EQ(EntierExact::depuis(std::int64_t{-5}) * 0, EntierExact());
    // Equality goes by value, not by the source type: 7 read as INTEGER equals 7 read as
    // Counter32, while -7 differs from 7.
    EXPECT_EQ(EntierExact::depuis(std::int64_t{7}), EntierExact::depuis(std::uint64_t{7}));
    EXPECT_FALSE(EntierExact::depuis(std::int64_t{-7}) == EntierExact::depuis(std::uint64_t{7}));
    // max * 2 is 2^65 - 2, whose low 64 bits are 2^64 - 2, that is U64_MAX - 1. Only the high word
    // tells them apart.
    EXPECT_FALSE(max * 2 == EntierExact::depuis(U64_MAX - 1));   // same low half, different high half
    // Only integer cells convert: the text "12" gives no value though it is all digits, and so
    // does ABSENT.
    EXPECT_FALSE(EntierExact::depuis(t("12")).has_value());
    EXPECT_FALSE(EntierExact::depuis(ABSENT).has_value());
}

TEST(NumeroCanon, OrdreNumeriqueSurDesChiffresDeToutesLongueurs) {
    // Only a plain run of digits is a row number: an empty string, a dot, a sign, a letter or a
    // leading space is refused.
    EXPECT_FALSE(NumeroCanon::lire(""));
    EXPECT_FALSE(NumeroCanon::lire("1.2"));
    EXPECT_FALSE(NumeroCanon::lire("-1"));
    EXPECT_FALSE(NumeroCanon::lire("1a"));
    EXPECT_FALSE(NumeroCanon::lire(" 1"));
    // Leading zeros are dropped, so "0101" and 101 are the same key and "000" prints as "0".
    EXPECT_EQ(NumeroCanon::lire("000")->texte(), "0");
    EXPECT_EQ(NumeroCanon::lire("0101"), n(101));

    const auto geant = *NumeroCanon::lire("123456789012345678901234567890");
    EXPECT_LT(n(999), n(1000));
    EXPECT_LT(n(125), n(501));
    EXPECT_LT(n(U64_MAX), geant);
    EXPECT_LT(geant, *NumeroCanon::lire("123456789012345678901234567891"));
    EXPECT_LT(*NumeroCanon::lire("000000000000000000000000000000999"), n(1000));
}

TEST(TableCanon, SeulesLesCellulesColonnePointLigneNumerique) {
    const std::string r = TOUS;
    const Brut brut = brut_de({
        {r + ".4.5", i(50)},
        {r + ".2.3", t("trois")},
        {r + ".4.3", i(30)},
        {r + ".2.5", t("cinq")},
        {r + ".4.5", i(51)},                            // replaces in place: the map has one entry per OID
        {r + ".4.007", i(7)},                           // same row as 7
        {r + ".9.7", i(70)},
        {r + ".4.123456789012345678901234567890", i(1)},
        {r + ".4", i(-1)},                              // no row
        {r + ".4.", i(-2)},                             // empty row
        {r + ".4.6.1", i(-3)},                          // a further dot
        {r + ".4.6a", i(-4)},                           // not digits
        {r + ".x.8", i(80)},                            // any column text counts
        {r, i(-5)},                                     // the root itself
        {r + "1.4.9", i(-6)},                           // a longer arc, not under the root
        {ECRAN + ".4.5", i(-7)},
    });
    // Only cells of the form root.column.row, with a row made of digits only, are kept. The column
    // may be any text, even "x", and the root itself, a longer arc or a deeper OID is skipped.
    const TableCanon table = table_canon(brut, r);

    // Rows come in the order their first cell came, not in numeric order. Row 5 is first because
    // r.4.5 was added first, and its replacement by 51 kept that place.
    std::vector<std::string> ordre;
    for (const auto& l : table.lignes()) ordre.push_back(l.numero.texte());
    EXPECT_EQ(ordre, (std::vector<std::string>{"5", "3", "7", "123456789012345678901234567890", "8"}));

    // 51, not 50: the second .4.5 cell replaced the first. Row "007" reads as 7, so .4.007 and
    // .9.7 share one row.
    EXPECT_EQ(*table.ligne(n(5))->colonne("4"), i(51));
    EXPECT_EQ(*table.ligne(n(5))->colonne("2"), t("cinq"));
    EXPECT_EQ(*table.ligne(n(7))->colonne("4"), i(7));
    EXPECT_EQ(*table.ligne(n(7))->colonne("9"), i(70));
    EXPECT_EQ(*table.ligne(n(8))->colonne("x"), i(80));
    // A missing column gives nullptr, not ABSENT. Rows 6 and 9 only had rejected cells (.4.6.1,
    // .4.6a, 1.4.9), so no row exists for them.
    EXPECT_EQ(table.ligne(n(3))->colonne("9"), nullptr);
    EXPECT_EQ(table.ligne(n(6)), nullptr);
    EXPECT_EQ(table.ligne(n(9)), nullptr);
    // A root with no cells under it gives an empty table, not an error.
    EXPECT_TRUE(table_canon(brut, NOMS_TOUS).empty());
}

TEST(CompteursCanon, DeuxTablesMarqueEcranEtNomsDEcran) {
    const Brut brut = brut_de({
        {cellule(TOUS, 4, "101"), i(5)},
        {cellule(TOUS, 4, "102"), u(4)},
        {cellule(TOUS, 4, "103"), t("n/d")},          // no integer: not a counter
        {cellule(TOUS, 4, "104"), u(3)},
        {cellule(TOUS, 4, "7"), i(1)},                // the tables accept any row number
        {cellule(TOUS, 4, "123456789012345678901234567890"), u(12)},
        {cellule(ECRAN, 4, "101"), i(7)},             // the all-counters table wins
        {cellule(ECRAN, 4, "102"), t("n/a")},         // still marks 102 as shown
        {cellule(ECRAN, 4, "150"), u(9)},             // screen table alone
        {cellule(ECRAN, 2, "160"), i(1)},             // a screen row without a value
        {cellule(NOMS_ECRAN, 2, "1"), u(104)},
        {cellule(NOMS_ECRAN, 3, "1"), t("Noir")},
        {cellule(NOMS_ECRAN, 2, "2"), i(104)},
        {cellule(NOMS_ECRAN, 3, "2"), t("Noir total")},   // a later row replaces
        {cellule(NOMS_ECRAN, 2, "3"), t("150")},          // a number as text names nothing
        {cellule(NOMS_ECRAN, 3, "3"), t("Couleur")},
        {cellule(NOMS_ECRAN, 2, "4"), i(150)},
        {cellule(NOMS_ECRAN, 3, "4"), i(5)},              // a name that is no text
        {cellule(NOMS_ECRAN, 2, "5"), i(-101)},
        {cellule(NOMS_ECRAN, 3, "5"), t("Négatif")},
        {cellule(NOMS_ECRAN, 2, "6"), i(7)},
        {cellule(NOMS_ECRAN, 3, "6"), t("Sept")},
        {cellule(NOMS_ECRAN, 3, "7"), t("Sans numéro")},
    });
    // Reads both counter tables and the screen-names table from one Brut.
    const CompteursCanon c = interpreter_compteurs_canon(brut);

    // 103 is missing because its only cell is text. 160 is missing because its screen cell is in
    // column 2, not the value column 4. Row 7 and the 30-digit row are kept, and the screen-only
    // 150 joins the list.
    EXPECT_EQ(cles(c), (std::vector<std::string>{"7", "101", "102", "104", "150", "123456789012345678901234567890"}));
    struct Attendu {
        std::uint64_t numero;
        Valeur valeur;
        std::string oid;
        bool ecran;
        Valeur nom;
    };
    // Traced: 101 keeps 5 from the all-counters table over the screen's 7, yet is marked as shown.
    // 104 is named "Noir total" because the later name row 2 replaced row 1. 150 and 101 get no
    // name, because their name rows hold a non-text name or a negative number.
    const std::vector<Attendu> attendus = {
        {7, i(1), TOUS + ".4.7", false, t("Sept")},
        {101, i(5), TOUS + ".4.101", true, ABSENT},
        {102, u(4), TOUS + ".4.102", true, ABSENT},
        {104, u(3), TOUS + ".4.104", false, t("Noir total")},
        {150, u(9), ECRAN + ".4.150", true, ABSENT},
    };
    for (const auto& a : attendus) {
        SCOPED_TRACE(a.numero);
        const CompteurCanon* compteur = trouver(c, a.numero);
        ASSERT_NE(compteur, nullptr);
        EXPECT_EQ(compteur->valeur, a.valeur);
        EXPECT_EQ(compteur->oid, a.oid);
        EXPECT_EQ(compteur->affiche_ecran, a.ecran);
        EXPECT_EQ(compteur->nom, a.nom);
    }
    // at() with a parsed key, since n() cannot hold a 30-digit number.
    EXPECT_EQ(c.at(*NumeroCanon::lire("123456789012345678901234567890")).oid,
              TOUS + ".4.123456789012345678901234567890");
}

// Counters 101, 102, 105 worth 10, 20 (a Counter32) and 30; the all-names table ties its
// rows to them only when every row 1..3 carries the matching value.
TEST(CompteursCanon, AppariementDeLaTableDeTousLesNoms) {
    struct Ligne {
        std::string numero;
        Valeur nom;      // column 2, ABSENT: no cell
        Valeur valeur;   // column 3, ABSENT: no cell
    };
    struct Cas {
        const char* nom;
        std::vector<Ligne> lignes;
        Cellules en_plus;
        std::vector<Valeur> attendus;   // names of 101, 102, 105
    };
    // The baseline that pairs. Row 2 is i(20) against the Counter32 u(20) of 102, and row 3 is
    // u(30) against i(30): the kinds may differ when the numbers agree.
    const std::vector<Ligne> bonnes = {{"1", t("Total 1"), i(10)}, {"2", t("Total 2"), i(20)}, {"3", t("Total 3"), u(30)}};
    // The failing cases show the rules. Rows must be numbered 1..n, their count must equal the
    // number of counters, and every value must be present and an integer. One mismatch drops every
    // name, not just that row's.
    const std::vector<Cas> cas = {
        {"apparie", bonnes, {}, {t("Total 1"), t("Total 2"), t("Total 3")}},
        {"une valeur differe",
         {{"1", t("Total 1"), i(10)}, {"2", t("Total 2"), i(21)}, {"3", t("Total 3"), i(30)}},
         {},
         {ABSENT, ABSENT, ABSENT}},
        {"lignes 0 a 2",
         {{"0", t("Total 1"), i(10)}, {"1", t("Total 2"), i(20)}, {"2", t("Total 3"), i(30)}},
         {},
         {ABSENT, ABSENT, ABSENT}},
        {"quatre lignes",
         {{"1", t("Total 1"), i(10)}, {"2", t("Total 2"), i(20)}, {"3", t("Total 3"), i(30)}, {"4", t("Autre"), i(40)}},
         {},
         {ABSENT, ABSENT, ABSENT}},
        {"deux lignes", {{"1", t("Total 1"), i(10)}, {"2", t("Total 2"), i(20)}}, {}, {ABSENT, ABSENT, ABSENT}},
        {"valeur en texte",
         {{"1", t("Total 1"), t("10")}, {"2", t("Total 2"), i(20)}, {"3", t("Total 3"), i(30)}},
         {},
         {ABSENT, ABSENT, ABSENT}},
        {"colonne 3 absente",
         {{"1", t("Total 1"), ABSENT}, {"2", t("Total 2"), i(20)}, {"3", t("Total 3"), i(30)}},
         {},
         {ABSENT, ABSENT, ABSENT}},
        {"colonne 2 absente ou entiere",
         {{"1", t("Total 1"), i(10)}, {"2", ABSENT, i(20)}, {"3", i(77), i(30)}},
         {},
         {t("Total 1"), ABSENT, i(77)}},
        {"un nom d'ecran reste, un nom d'ecran vide est remplace",
         bonnes,
         {{cellule(NOMS_ECRAN, 2, "1"), i(102)},
          {cellule(NOMS_ECRAN, 3, "1"), t("Écran 102")},
          {cellule(NOMS_ECRAN, 2, "2"), i(105)},
          {cellule(NOMS_ECRAN, 3, "2"), t("")}},
         {t("Total 1"), t("Écran 102"), t("Total 3")}},
        // A counter that only the screen table holds is not part of the all-counters order.
        {"compteur de l'ecran seul hors du compte",
         bonnes,
         {{cellule(ECRAN, 4, "106"), i(40)}},
         {t("Total 1"), t("Total 2"), t("Total 3")}},
        // Row 103 of the all-counters table holds no integer but the screen table makes it a
        // counter: it counts, so three name rows no longer match four counters.
        {"ligne de la table complete creee par l'ecran",
         bonnes,
         {{cellule(TOUS, 4, "103"), t("?")}, {cellule(ECRAN, 4, "103"), i(15)}},
         {ABSENT, ABSENT, ABSENT}},
    };
    for (const auto& k : cas) {
        SCOPED_TRACE(k.nom);
        // 105 is inserted first, yet row 1 (value 10) pairs with 101. Name rows follow the
        // counters' numeric order, not the order the cells arrived.
        Cellules cellules = {{cellule(TOUS, 4, "105"), i(30)}, {cellule(TOUS, 4, "101"), i(10)}, {cellule(TOUS, 4, "102"), u(20)}};
        for (const auto& l : k.lignes) {
            if (!est_nul(l.nom)) cellules.emplace_back(cellule(NOMS_TOUS, 2, l.numero), l.nom);
            if (!est_nul(l.valeur)) cellules.emplace_back(cellule(NOMS_TOUS, 3, l.numero), l.valeur);
        }
        // Extra cells go last, so they cannot be overwritten by the counter or name cells above.
        cellules.insert(cellules.end(), k.en_plus.begin(), k.en_plus.end());
        const CompteursCanon c = interpreter_compteurs_canon(brut_de(cellules));
        const std::uint64_t numeros[] = {101, 102, 105};
        for (std::size_t j = 0; j < 3; ++j) {
            ASSERT_NE(trouver(c, numeros[j]), nullptr);
            EXPECT_EQ(trouver(c, numeros[j])->nom, k.attendus[j]) << "compteur " << numeros[j];
        }
    }

    // Four counters where row 103 of the all-counters table came from the screen table: a
    // fourth name row with its value ties it in.
    Cellules quatre = {{cellule(TOUS, 4, "101"), i(10)}, {cellule(TOUS, 4, "102"), i(20)},
                       {cellule(TOUS, 4, "103"), t("?")}, {cellule(TOUS, 4, "105"), i(30)},
                       {cellule(ECRAN, 4, "103"), i(15)}};
    // Value and name per row, in row order 1..4: row 3 carries 15 for 103 and row 4 carries 30 for
    // 105.
    const std::pair<std::int64_t, const char*> noms[] = {{10, "A"}, {20, "B"}, {15, "C"}, {30, "D"}};
    for (std::size_t j = 0; j < 4; ++j) {
        quatre.emplace_back(cellule(NOMS_TOUS, 2, std::to_string(j + 1)), t(noms[j].second));
        quatre.emplace_back(cellule(NOMS_TOUS, 3, std::to_string(j + 1)), i(noms[j].first));
    }
    const CompteursCanon c = interpreter_compteurs_canon(brut_de(quatre));
    EXPECT_EQ(trouver(c, 103)->nom, t("C"));
    EXPECT_EQ(trouver(c, 105)->nom, t("D"));
}

TEST(CompteursCanon, ParcoursDeLaBrancheQuandLesTablesNeDonnentRien) {
    const Cellules branche = {
        {BRANCHE + ".5.1.99", i(1)},
        {BRANCHE + ".5.1.100", i(2)},
        {BRANCHE + ".5.1.999", u(3)},
        {BRANCHE + ".5.1.1000", i(4)},
        {BRANCHE + ".5.2.101", i(5)},
        {BRANCHE + ".5.3.101", i(6)},             // the first one met wins
        {BRANCHE + ".5.4.102", t("102")},         // no integer
        {BRANCHE + ".5.4.0103", i(7)},            // arcs compare as numbers
        {"1.3.6.1.4.1.1602.1.110.104", i(8)},     // a sibling branch
        {"1.3.6.1.4.1.1602.1.12.105", i(9)},
        {cellule(TOUS, 4, "106"), t("vide")},      // tables without integers give nothing
    };
    // No table cell holds an integer here, so the reader falls back to walking BRANCHE.
    const CompteursCanon c = interpreter_compteurs_canon(brut_de(branche));
    // Traced: 99 and 1000 are dropped, 102 is text, and "0103" reads as 103. The sibling branches
    // give nothing, so only 100, 101, 103 and 999 remain.
    EXPECT_EQ(cles(c), (std::vector<std::string>{"100", "101", "103", "999"}));
    // 101 appears under .5.2 and .5.3. The value and OID come from .5.2, met first.
    EXPECT_EQ(trouver(c, 101)->valeur, i(5));
    EXPECT_EQ(trouver(c, 101)->oid, BRANCHE + ".5.2.101");
    EXPECT_EQ(trouver(c, 999)->valeur, u(3));
    // A counter found by the walk never carries a screen mark or a name.
    for (const auto& [numero, compteur] : c) {
        EXPECT_FALSE(compteur.affiche_ecran) << numero.texte();
        EXPECT_EQ(compteur.nom, ABSENT) << numero.texte();
    }

    // Once a table gives a counter the scan does not run, even for a screen-only counter.
    Cellules avec_table = branche;
    // A single counter from the screen table stops the walk, so none of the branch counters
    // appear.
    avec_table.emplace_back(cellule(ECRAN, 4, "4"), i(40));
    EXPECT_EQ(cles(interpreter_compteurs_canon(brut_de(avec_table))), std::vector<std::string>{"4"});

    // An empty Brut gives an empty map, not an error.
    EXPECT_TRUE(interpreter_compteurs_canon(Brut{}).empty());
}

// ---------------------------------------------------------------------------------------

CompteursCanon compteurs_de(const std::vector<std::pair<std::uint64_t, Valeur>>& valeurs) {
    CompteursCanon c;
    for (const auto& [numero, v] : valeurs) {
        CompteurCanon compteur;
        compteur.valeur = v;
        compteur.oid = TOUS + ".4." + std::to_string(numero);
        c.emplace(n(numero), compteur);
    }
    return c;
}

// The three recipes, taken from the formulas checked at the end. A: N&B 109, colour 106. B: N&B
// 108 + 112, colour 125 + 122. C: N&B 112 x 2 + 113, colour 122 x 2 + 123.
TEST(CalculerTotaux, Recettes) {
    struct Resultat {
        std::string recette;
        std::string nb;
        std::string couleur;
    };
    struct Cas {
        const char* nom;
        std::vector<std::pair<std::uint64_t, Valeur>> valeurs;
        std::vector<Resultat> attendus;
        bool avertissement;
    };
    // All three recipes give (1300, 500).
    const std::vector<std::pair<std::uint64_t, Valeur>> concordants = {
        {106, u(500)}, {108, u(1000)}, {109, u(1300)}, {112, u(300)},
        {113, u(700)}, {122, u(150)},  {123, u(200)},  {125, u(350)},
    };
    // A copy of the agreeing set with one counter's value changed, to make exactly one recipe
    // disagree.
    auto sauf = [&](std::uint64_t numero, Valeur v) {
        auto r = concordants;
        for (auto& [k, valeur] : r) {
            if (k == numero) valeur = v;
        }
        return r;
    };
    // Worked examples. "B seule" gives 10 + 2 = 12 and 5 + 1 = 6. "C sans..." gives 2 x 2 + 3 = 7
    // and 1 x 2 + 4 = 6; 108 alone does not make B apply, because B also needs 125. "aucune": 109
    // without 106, and 122 alone, complete no recipe.
    const std::vector<Cas> cas = {
        {"A seule", {{109, u(1000)}, {106, i(200)}}, {{"A", "1000", "200"}}, false},
        {"B seule", {{108, u(10)}, {112, u(2)}, {125, u(5)}, {122, u(1)}}, {{"B", "12", "6"}}, false},
        {"C sans la moitie couleur de B",
         {{112, u(2)}, {113, u(3)}, {122, u(1)}, {123, u(4)}, {108, u(9)}},
         {{"C", "7", "6"}},
         false},
        {"aucune", {{109, u(1000)}, {122, u(1)}}, {}, false},
        {"trois concordantes", concordants, {{"A", "1300", "500"}, {"B", "1300", "500"}, {"C", "1300", "500"}}, false},
        {"C differe en couleur",
         sauf(123, u(201)),
         {{"A", "1300", "500"}, {"B", "1300", "500"}, {"C", "1300", "501"}},
         true},
        {"B differe en N&B",
         sauf(108, u(999)),
         {{"A", "1300", "500"}, {"B", "1299", "500"}, {"C", "1300", "500"}},
         true},
        // The same value as INTEGER and as Counter32 compares equal.
        {"meme valeur de types differents", sauf(109, i(1300)),
         {{"A", "1300", "500"}, {"B", "1300", "500"}, {"C", "1300", "500"}}, false},
        {"pres de 2^64",
         {{112, u(U64_MAX)}, {113, u(U64_MAX)}, {122, u(U64_MAX)}, {123, i(I64_MIN)}},
         {{"C", "55340232221128654845", "27670116110564327422"}},
         false},
        {"entiers negatifs",
         {{109, i(-5)}, {106, i(I64_MIN)}, {108, i(-1)}, {112, i(I64_MIN)}, {125, i(3)}, {122, i(-3)}},
         {{"A", "-5", "-9223372036854775808"}, {"B", "-9223372036854775809", "0"}},
         true},
    };
    for (const auto& k : cas) {
        SCOPED_TRACE(k.nom);
        // Applicable recipes come in A, B, C order. The retained one is the first of them, and a
        // warning is set only when the applicable ones disagree.
        const TotauxCalcules totaux = calculer_totaux(compteurs_de(k.valeurs));
        ASSERT_EQ(totaux.recettes_applicables.size(), k.attendus.size());
        for (std::size_t j = 0; j < k.attendus.size(); ++j) {
            const auto& r = totaux.recettes_applicables[j];
            EXPECT_EQ(r.recette, k.attendus[j].recette);
            EXPECT_EQ(r.total_nb.decimal(), k.attendus[j].nb);
            EXPECT_EQ(r.total_couleur.decimal(), k.attendus[j].couleur);
        }
        if (k.attendus.empty()) {
            EXPECT_FALSE(totaux.recette_retenue.has_value());
        } else {
            ASSERT_TRUE(totaux.recette_retenue.has_value());
            EXPECT_EQ(totaux.recette_retenue->recette, k.attendus.front().recette);
            EXPECT_EQ(totaux.recette_retenue->total_nb, totaux.recettes_applicables.front().total_nb);
        }
        EXPECT_EQ(totaux.avertissement.has_value(), k.avertissement);
    }

    const TotauxCalcules trois = calculer_totaux(compteurs_de(concordants));
    // The formula text shown beside each recipe, in the same A, B, C order.
    EXPECT_EQ(trois.recettes_applicables[0].formule, "Directe : 109 / 106");
    EXPECT_EQ(trois.recettes_applicables[1].formule, "Total + grands formats : 108 + 112 / 125 + 122");
    EXPECT_EQ(trois.recettes_applicables[2].formule, "Détaillée : 112 x 2 + 113 / 122 x 2 + 123");
    EXPECT_EQ(calculer_totaux(compteurs_de(sauf(123, u(201)))).avertissement,
              "ATTENTION : plusieurs recettes sont possibles et donnent des résultats différents. "
              "Comparez avec l'écran du copieur pour savoir laquelle est juste.");
}

// ---------------------------------------------------------------------------------------

FicheMachine fiche_canon() {
    // A Canon sheet that answered, with the standard fields filled; each test adds notes, counters
    // or a brand change.
    FicheMachine f;
    f.ip = "127.0.0.11";
    f.repond = true;
    f.version_snmp = "v2c";
    f.marque = "Canon";
    f.est_canon = true;
    f.sys_descr = t("Canon iR-ADV C5535 /P");
    f.sys_object_id = t("1.3.6.1.4.1.1602.4.7");
    f.nom_reseau = t("copieur-compta");
    f.modele = t("iR-ADV C5535");
    f.numero_serie = t("QPR01234");
    f.compteur_total_standard = u(123456);
    return f;
}

// The fourteen counters the Canon block always lists, in numeric order, with the note for each
// when it is missing.
const std::vector<std::string> NOTES_MANQUANTS_TOUS = {
    "Compteur Canon 101 non disponible.", "Compteur Canon 102 non disponible.", "Compteur Canon 105 non disponible.",
    "Compteur Canon 106 non disponible.", "Compteur Canon 108 non disponible.", "Compteur Canon 109 non disponible.",
    "Compteur Canon 112 non disponible.", "Compteur Canon 113 non disponible.", "Compteur Canon 114 non disponible.",
    "Compteur Canon 122 non disponible.", "Compteur Canon 123 non disponible.", "Compteur Canon 124 non disponible.",
    "Compteur Canon 125 non disponible.", "Compteur Canon 501 non disponible.",
};

TEST(BlocCanon, ResumeCompletDUnCanon) {
    FicheMachine f = fiche_canon();
    f.non_lu.emplace_back("Niveau d'encre jaune non disponible.");
    f.avertissements.emplace_back("Lecture incomplète de 1 branche(s) : la machine a parfois cessé de répondre.");
    // 10001 is outside the expected list but still shown. 124 holds i(0) and prints 0, not "non
    // disponible". Only 101 is in the screen table with a name, and 109 and 10001 get names from
    // the screen-names rows.
    const Brut brut = brut_de({
        {cellule(TOUS, 4, "101"), u(123456789012)},
        {cellule(TOUS, 4, "106"), u(5000)},
        {cellule(TOUS, 4, "108"), u(40000)},
        {cellule(TOUS, 4, "109"), u(45000)},
        {cellule(TOUS, 4, "112"), u(2500)},
        {cellule(TOUS, 4, "113"), u(40000)},
        {cellule(TOUS, 4, "122"), u(1000)},
        {cellule(TOUS, 4, "123"), u(3000)},
        {cellule(TOUS, 4, "124"), i(0)},
        {cellule(TOUS, 4, "125"), u(4000)},
        {cellule(TOUS, 4, "501"), u(7)},
        {cellule(TOUS, 4, "10001"), u(42)},
        {cellule(ECRAN, 4, "101"), u(123456789012)},
        {cellule(ECRAN, 4, "109"), u(45000)},
        {cellule(NOMS_ECRAN, 2, "1"), i(101)},
        {cellule(NOMS_ECRAN, 3, "1"), t("Total 1")},
        {cellule(NOMS_ECRAN, 2, "2"), i(109)},
        {cellule(NOMS_ECRAN, 3, "2"), t("Noir/Grand")},
        {cellule(NOMS_ECRAN, 2, "3"), i(10001)},
        {cellule(NOMS_ECRAN, 3, "3"), t("Compteur maison")},
    });
    // Fills counters and totals, and appends a note for each expected counter that is missing,
    // after the notes already on the sheet.
    completer_canon(f, brut);

    // Traced: 12 counters were read. A gives 45000 / 5000. B gives 40000 + 2500 = 42500 / 4000 +
    // 1000 = 5000. C gives 2500 x 2 + 40000 = 45000 / 1000 x 2 + 3000 = 5000. B disagrees, hence
    // the ATTENTION line. Only 102, 105 and 114 are noted missing.
    const std::string attendu =
        "\n"
        "======================================================================\n"
        "MACHINE 127.0.0.11\n"
        "======================================================================\n"
        "Version SNMP  : v2c\n"
        "Marque        : Canon\n"
        "Modèle        : iR-ADV C5535\n"
        "N° de série   : QPR01234\n"
        "Nom réseau    : copieur-compta\n"
        "\n"
        "Niveaux d'encre :\n"
        "  Noir     non disponible\n"
        "  Cyan     non disponible\n"
        "  Magenta  non disponible\n"
        "  Jaune    non disponible\n"
        "Bacs récupérateurs : non disponible (la machine n'en déclare pas)\n"
        "\n"
        "Compteur total standard (MIB imprimante) : 123456\n"
        "\n"
        "Compteurs Canon (12 lus) :\n"
        "  (* = aussi affiché sur l'écran du copieur)\n"
        "   101* : 123456789012 Total 1\n"
        "   102  : non disponible\n"
        "   105  : non disponible\n"
        "   106  : 5000     \n"
        "   108  : 40000    \n"
        "   109* : 45000    Noir/Grand\n"
        "   112  : 2500     \n"
        "   113  : 40000    \n"
        "   114  : non disponible\n"
        "   122  : 1000     \n"
        "   123  : 3000     \n"
        "   124  : 0        \n"
        "   125  : 4000     \n"
        "   501  : 7        \n"
        "  10001  : 42       Compteur maison\n"
        "\n"
        "Totaux calculés (à titre d'information, A3 compté double) :\n"
        "  Recette appliquée : A (Directe : 109 / 106)\n"
        "  Total N&B     : 45000\n"
        "  Total couleur : 5000\n"
        "  (recette B, Total + grands formats : 108 + 112 / 125 + 122 : N&B 42500 / couleur 5000)\n"
        "  (recette C, Détaillée : 112 x 2 + 113 / 122 x 2 + 123 : N&B 45000 / couleur 5000)\n"
        "  ATTENTION : plusieurs recettes sont possibles et donnent des résultats différents. Comparez avec "
        "l'écran du copieur pour savoir laquelle est juste.\n"
        "\n"
        "Attention : Lecture incomplète de 1 branche(s) : la machine a parfois cessé de répondre.\n"
        "\n"
        "Ce qui n'a pas pu être lu :\n"
        "  - Niveau d'encre jaune non disponible.\n"
        "  - Compteur Canon 102 non disponible.\n"
        "  - Compteur Canon 105 non disponible.\n"
        "  - Compteur Canon 114 non disponible.\n";
    EXPECT_EQ(capturer([&] { afficher_resume(f); }), attendu);
}

TEST(BlocCanon, BrancheSansEntierDonneLesQuinzeNotes) {
    // The note already on the sheet must stay first; the missing-counter notes follow it.
    FicheMachine f = fiche_canon();
    f.non_lu.emplace_back("Numéro de série non communiqué par la machine.");
    // Both the table cell and the branch cell are text, so neither source gives a counter.
    completer_canon(f, brut_de({{cellule(TOUS, 4, "101"), t("x")}, {BRANCHE + ".9.9.101", t("y")}}));

    std::vector<std::string> notes = {"Numéro de série non communiqué par la machine."};
    notes.insert(notes.end(), NOTES_MANQUANTS_TOUS.begin(), NOTES_MANQUANTS_TOUS.end());
    notes.emplace_back(
        "Aucun compteur Canon numéroté trouvé : la branche privée est vide ou son organisation est différente "
        "(voir le JSON brut).");
    // Fifteen notes in all: the sheet's own, the fourteen missing counters, then one saying no
    // numbered counter was found.
    EXPECT_EQ(f.non_lu, notes);
    // Still set to an empty map and empty totals, not left unset, which is how a non-Canon machine
    // is told apart.
    ASSERT_TRUE(f.compteurs_canon.has_value());
    EXPECT_TRUE(f.compteurs_canon->empty());
    ASSERT_TRUE(f.totaux_calcules.has_value());
    EXPECT_TRUE(f.totaux_calcules->recettes_applicables.empty());
    EXPECT_FALSE(f.totaux_calcules->recette_retenue.has_value());
    EXPECT_FALSE(f.totaux_calcules->avertissement.has_value());

    // afficher_canon prints the Canon block alone, here with every expected counter shown as
    // unavailable and the no-recipe line.
    EXPECT_EQ(capturer([&] { afficher_canon(f); }),
              "\n"
              "Compteurs Canon (0 lus) :\n"
              "  (* = aussi affiché sur l'écran du copieur)\n"
              "   101  : non disponible\n"
              "   102  : non disponible\n"
              "   105  : non disponible\n"
              "   106  : non disponible\n"
              "   108  : non disponible\n"
              "   109  : non disponible\n"
              "   112  : non disponible\n"
              "   113  : non disponible\n"
              "   114  : non disponible\n"
              "   122  : non disponible\n"
              "   123  : non disponible\n"
              "   124  : non disponible\n"
              "   125  : non disponible\n"
              "   501  : non disponible\n"
              "\n"
              "Totaux calculés (à titre d'information, A3 compté double) :\n"
              "  Aucune recette applicable : compteurs nécessaires manquants.\n");
}

TEST(BlocCanon, RecetteASeuleSansAutreLigne) {
    FicheMachine f = fiche_canon();
    // 106 and 109 make only recipe A apply. Counter 7 is outside the expected list, so it is
    // printed first, in numeric order.
    completer_canon(f, brut_de({{cellule(TOUS, 4, "106"), u(200)},
                                {cellule(TOUS, 4, "109"), u(1000)},
                                {cellule(TOUS, 4, "7"), u(1)}}));
    const std::string sortie = capturer([&] { afficher_canon(f); });
    EXPECT_NE(sortie.find("Compteurs Canon (3 lus) :\n"
                          "  (* = aussi affiché sur l'écran du copieur)\n"
                          "     7  : 1        \n"
                          "   101  : non disponible\n"),
              std::string::npos)
        << sortie;
    EXPECT_NE(sortie.find("  Recette appliquée : A (Directe : 109 / 106)\n"
                          "  Total N&B     : 1000\n"
                          "  Total couleur : 200\n"),
              std::string::npos)
        << sortie;
    // With a single applicable recipe there is no "(recette ...)" line for an alternative and no
    // warning, and the block ends on the colour total.
    EXPECT_EQ(sortie.find("(recette"), std::string::npos) << sortie;
    EXPECT_EQ(sortie.find("ATTENTION"), std::string::npos) << sortie;
    EXPECT_TRUE(sortie.ends_with("  Total couleur : 200\n")) << sortie;
}

TEST(BlocCanon, AutreMarqueNoteSeulement) {
    FicheMachine f = fiche_canon();
    f.marque = "HP";
    f.est_canon = false;
    f.non_lu.emplace_back("Compteur total standard non disponible.");
    // For another brand the counter cells are ignored, and only an explanatory note is appended.
    completer_canon(f, brut_de({{cellule(TOUS, 4, "101"), u(10)}}));
    EXPECT_EQ(f.non_lu, (std::vector<std::string>{
                            "Compteur total standard non disponible.",
                            "Machine non Canon : seuls les éléments standards (modèle, série, encre, compteur total) "
                            "sont lus. Les compteurs détaillés N&B / couleur / A3 ne sont pas disponibles par cette "
                            "méthode."}));
    // Both stay unset, so the summary prints no Canon block at all.
    EXPECT_FALSE(f.compteurs_canon.has_value());
    EXPECT_FALSE(f.totaux_calcules.has_value());
    EXPECT_EQ(capturer([&] { afficher_resume(f); }).find("Compteurs Canon"), std::string::npos);
}

TEST(BlocCanon, JsonClesNumeriquesEtTotauxExacts) {
    FicheMachine f = fiche_canon();
    // 125 is named through the screen-names table but gets no screen mark, since it is not in the
    // screen table; 501 is in it. Only C applies: 3 x U64_MAX = 55340232221128654845 and 1 x 2 + 2
    // = 4.
    completer_canon(f, brut_de({
                           {cellule(TOUS, 4, "1000"), u(1)},
                           {cellule(TOUS, 4, "125"), u(2)},
                           {cellule(TOUS, 4, "999"), i(-3)},
                           {cellule(TOUS, 4, "501"), u(4)},
                           {cellule(TOUS, 4, "112"), u(U64_MAX)},
                           {cellule(TOUS, 4, "113"), u(U64_MAX)},
                           {cellule(TOUS, 4, "122"), u(1)},
                           {cellule(TOUS, 4, "123"), u(2)},
                           {cellule(ECRAN, 4, "501"), u(4)},
                           {cellule(NOMS_ECRAN, 2, "1"), i(125)},
                           {cellule(NOMS_ECRAN, 3, "1"), t("Total \"couleur\"")},
                       }));
    // One-line JSON. The test compares from "compteurs_canon" to the end, so these two keys must
    // be the last ones written for the sheet.
    json::Ecrivain e(json::Forme::Ligne);
    ecrire_json(e, f);
    const std::string& j = e.resultat();
    const auto debut = j.find("\"compteurs_canon\"");
    ASSERT_NE(debut, std::string::npos) << j;
    auto entree = [](const std::string& numero, const std::string& valeur, bool ecran, const std::string& nom) {
        return "\"" + numero + "\": {\"valeur\": " + valeur + ", \"oid\": \"" + (ecran ? ECRAN : TOUS) + ".4." + numero +
               "\", \"affiche_ecran\": false, \"nom\": " + nom + "}";
    };
    // Keys run in numeric order (999 before 1000), values are bare numbers even past 64 bits, and
    // the quotes in the name are escaped.
    const std::string attendu =
        "\"compteurs_canon\": {" + entree("112", "18446744073709551615", false, "null") + ", " +
        entree("113", "18446744073709551615", false, "null") + ", " + entree("122", "1", false, "null") + ", " +
        entree("123", "2", false, "null") + ", " + entree("125", "2", false, "\"Total \\\"couleur\\\"\"") + ", " +
        "\"501\": {\"valeur\": 4, \"oid\": \"" + TOUS + ".4.501\", \"affiche_ecran\": true, \"nom\": null}, " +
        entree("999", "-3", false, "null") + ", " + entree("1000", "1", false, "null") + "}, " +
        "\"totaux_calcules\": {\"recettes_applicables\": [{\"recette\": \"C\", \"formule\": \"Détaillée : 112 x 2 + "
        "113 / 122 x 2 + 123\", \"total_nb\": 55340232221128654845, \"total_couleur\": 4}], \"recette_retenue\": "
        "{\"recette\": \"C\", \"formule\": \"Détaillée : 112 x 2 + 113 / 122 x 2 + 123\", \"total_nb\": "
        "55340232221128654845, \"total_couleur\": 4}, \"avertissement\": null}}";
    EXPECT_EQ(j.substr(debut), attendu);
}

// The whole road on the project's Canon recording served by snmpsim: walked OIDs, Counter32
// values, the all-names table paired over 18 counters, the screen marks and three recipes
// that agree.
TEST(BlocCanon, CopieurCanonSimule) {
    // A real SNMP exchange against recorded data, on its own loopback address and port.
    essais::Simulateur agent(essais::donnees("canon_couleur.snmprec"), "127.0.0.74");
    const FicheMachine f = lire_machine(agent.ip(), {.communaute = "public", .delai = 1.0, .port = agent.port()});
    ASSERT_TRUE(f.repond);
    ASSERT_TRUE(f.est_canon);
    ASSERT_TRUE(f.compteurs_canon.has_value());
    // No note naming Canon means every expected counter was found in the recording.
    for (const auto& note : f.non_lu) EXPECT_EQ(note.find("Canon"), std::string::npos) << note;
    ASSERT_TRUE(f.totaux_calcules.has_value());
    EXPECT_EQ(f.totaux_calcules->recettes_applicables.size(), 3u);
    EXPECT_FALSE(f.totaux_calcules->avertissement.has_value());
    // Counter 201 is outside the expected list; checking it proves the walk reads rows beyond it,
    // with the Counter32 value kept as unsigned.
    const auto c201 = std::find_if(f.compteurs_canon->begin(), f.compteurs_canon->end(),
                                   [](const auto& e) { return e.first == "201"; });
    ASSERT_NE(c201, f.compteurs_canon->end());
    EXPECT_EQ(c201->second.oid, TOUS + ".4.201");
    EXPECT_EQ(c201->second.valeur, u(12004));

    // Traced: A gives 23520 / 11075. B gives 22040 + 1480 = 23520 / 10245 + 830 = 11075. C gives
    // 1480 x 2 + 20560 = 23520 / 830 x 2 + 9415 = 11075. All agree, so there is no warning, yet
    // the other recipes are still listed.
    EXPECT_EQ(capturer([&] { afficher_canon(f); }),
              "\n"
              "Compteurs Canon (18 lus) :\n"
              "  (* = aussi affiché sur l'écran du copieur)\n"
              "   101* : 32285    Total 1\n"
              "   102  : 34595    Total 2\n"
              "   105  : 8120     Total (Full Color 1)\n"
              "   106  : 11075    Total (Full Color + Single Color 2)\n"
              "   108* : 22040    Total (Black 1)\n"
              "   109  : 23520    Total (Black 2)\n"
              "   112* : 1480     Total (Black/Large)\n"
              "   113  : 20560    Total (Black/Small)\n"
              "   114  : 9876     Total 1 (2-Sided)\n"
              "   122* : 830      Total (Full Color + Single Color/Large)\n"
              "   123  : 9415     Total (Full Color + Single Color/Small)\n"
              "   124  : 610      Total (Full Color/Large)\n"
              "   125* : 10245    Total (Full Color + Single Color 1)\n"
              "   201  : 12004    Copy (Total 1)\n"
              "   202  : 12650    Copy (Total 2)\n"
              "   203  : 646      Copy (Large)\n"
              "   301  : 20281    Print (Total 1)\n"
              "   501* : 15873    Scan (Total 1)\n"
              "\n"
              "Totaux calculés (à titre d'information, A3 compté double) :\n"
              "  Recette appliquée : A (Directe : 109 / 106)\n"
              "  Total N&B     : 23520\n"
              "  Total couleur : 11075\n"
              "  (recette B, Total + grands formats : 108 + 112 / 125 + 122 : N&B 23520 / couleur 11075)\n"
              "  (recette C, Détaillée : 112 x 2 + 113 / 122 x 2 + 123 : N&B 23520 / couleur 11075)\n");
}

}  // namespace
}  // namespace releve::lecture
