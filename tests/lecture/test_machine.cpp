// Roots, brand guess, first value of a column and the identity rules of a record.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lecture/consommables.hpp"
#include "lecture/detail.hpp"
#include "lecture/machine.hpp"

namespace releve::lecture {
namespace {

using namespace detail;

// Short constructors that keep each table row on one line; the kind they make matters to the
// cases, as with a serial number of u(98765) against one of i(0).
Valeur t(std::string s) { return Valeur{std::move(s)}; }
Valeur i(std::int64_t n) { return Valeur{n}; }
Valeur u(std::uint64_t n) { return Valeur{n}; }

// Entries go in the order given, so a case can put OIDs out of numeric order: inserting ".1.10"
// before ".1.2" must still make premiere_valeur return "deux".
Brut brut_de(const std::vector<std::pair<std::string, Valeur>>& paires) {
    Brut b;
    for (const auto& [oid, v] : paires) b.ajouter(oid, v);
    return b;
}

// Spot-checks nine of the 57 positions, from the system group at index 0 to the last Canon root at
// index 56. The failure message counts from one, so a wrong entry at index 11 reads "position 12".
TEST(Racines, CinquanteSeptDansLOrdreDesBranches) {
    const auto& r = racines_a_lire();
    ASSERT_EQ(r.size(), 57u);
    const std::vector<std::pair<std::size_t, std::string>> reperes = {
        {0, "1.3.6.1.2.1.1"},          {1, "1.3.6.1.2.1.25.3.2"},      {2, "1.3.6.1.2.1.43.1"},
        {11, "1.3.6.1.2.1.43.10"},     {32, "1.3.6.1.2.1.43.31"},      {33, "1.3.6.1.4.1.1602.1.1"},
        {52, "1.3.6.1.4.1.1602.1.20"}, {53, "1.3.6.1.4.1.1602.2"},     {56, "1.3.6.1.4.1.1602.5"},
    };
    for (const auto& [position, racine] : reperes) EXPECT_EQ(r[position], racine) << "position " << position + 1;
}

// One row of the brand table: the two opening values, whether a Canon branch was seen in the raw
// walk, and the expected brand, with nullopt meaning no guess.
struct CasMarque {
    const char* nom;
    Valeur sys_object_id;
    Valeur sys_descr;
    bool branche_canon;
    std::optional<std::string> attendu;
};

// The rows pin down the rules: the enterprise number is matched by whole arcs (16020 is not 1602)
// and wins over the text unless branche_canon is set. Text matches ignore case and may sit inside
// a longer word ("development" gives Develop). When two brands appear in the text, the order of
// the table decides, not the order of the words. A value of the wrong kind gives no clue but
// leaves the other value usable.
TEST(DevinerMarque, Table) {
    const std::vector<CasMarque> cas = {
        {"numero Brother", t("1.3.6.1.4.1.2435.2.3.9.1"), ABSENT, false, "Brother"},
        {"numero Savin/Lanier", t("1.3.6.1.4.1.297.1"), ABSENT, false, "Ricoh (Savin/Lanier)"},
        {"numero Toshiba 1129", t("1.3.6.1.4.1.1129.2"), ABSENT, false, "Toshiba TEC"},
        {"numero seul, sans arc suivant", t("1.3.6.1.4.1.11"), ABSENT, false, "HP"},
        {"la branche Canon l'emporte", t("1.3.6.1.4.1.11.2.3"), t("HP LaserJet"), true, "Canon"},
        {"le numero passe avant le texte", t("1.3.6.1.4.1.367.1"), t("Canon iR"), false, "Ricoh"},
        {"numero par arcs entiers", t("1.3.6.1.4.1.16020.1"), ABSENT, false, std::nullopt},
        {"numero vide", t("1.3.6.1.4.1."), ABSENT, false, std::nullopt},
        {"hors branche des entreprises", t("1.3.6.1.2.1.1602"), ABSENT, false, std::nullopt},
        {"KONICA MINOLTA", t("1.3.6.1.4.1.99999.1"), t("KONICA MINOLTA bizhub C300i"), false, "Konica"},
        {"Hewlett-Packard", t("1.3.6.1.4.1.99999"), t("Hewlett-Packard LaserJet"), false, "Hewlett"},
        {"ricoh et hp: l'ordre de la table", ABSENT, t("ricoh aficio, emulation hp pcl"), false, "HP"},
        {"le mot Canon, numero inconnu", t("1.3.6.1.4.1.99999.1"), t("Canon iR-ADV C5535"), false, "Canon"},
        {"mot dans un mot plus long", ABSENT, t("carte de development"), false, "Develop"},
        {"mot compose", ABSENT, t("TRIUMPH-ADLER 4062i"), false, "Triumph-Adler"},
        {"aucun indice", ABSENT, ABSENT, false, std::nullopt},
        {"textes vides", t(""), t(""), false, std::nullopt},
        {"texte sans marque", t("1.3.6.1.4.1.8072.3"), t("Linux routeur 5.10"), false, std::nullopt},
        // Values of another kind give no clue, but do not hide the other value.
        {"sysObjectID entier", i(1602), t("Xerox WorkCentre"), false, "Xerox"},
        {"sysDescr entier", t("1.3.6.1.4.1.1347.4"), u(42), false, "Kyocera"},
        {"deux entiers", i(1602), i(11), false, std::nullopt},
    };
    // Each failure prints the row's name, so one wrong rule does not hide the others.
    for (const auto& c : cas) {
        EXPECT_EQ(deviner_marque(c.sys_object_id, c.sys_descr, c.branche_canon), c.attendu) << c.nom;
    }
}

struct CasPremier {
    const char* nom;
    std::vector<std::pair<std::string, Valeur>> brut;
    Valeur attendu;
};

// premiere_valeur takes the first usable instance strictly under the column, in numeric OID order.
// Empty text and ABSENT are skipped, while integer 0 counts. col+"0.1" belongs to a sibling
// column, and the column OID itself is no instance. Arcs wider than 64 bits still compare exactly,
// so ...616 comes before ...617.
TEST(Premier, Table) {
    const std::string col = OID_PRT_NOM;
    const std::vector<CasPremier> cas = {
        {"premiere instance vide", {{col + ".1", t("")}, {col + ".2", t("iR-ADV C5535")}}, t("iR-ADV C5535")},
        {"null passe", {{col + ".1", ABSENT}, {col + ".2", i(7)}}, i(7)},
        {"ordre des OID, pas du texte ni de l'insertion",
         {{col + ".1.10", t("dix")}, {col + ".1.2", t("deux")}},
         t("deux")},
        {"un prefixe passe avant", {{col + ".1.1", t("long")}, {col + ".1", t("court")}}, t("court")},
        {"arcs au-dela de 64 bits, ordre exact",
         {{col + ".18446744073709551617", t("apres")}, {col + ".18446744073709551616", t("avant")}},
         t("avant")},
        {"un entier 0 est une valeur", {{col + ".1", i(0)}, {col + ".2", t("nom")}}, i(0)},
        {"colonne voisine au nom plus long", {{col + "0.1", t("autre colonne")}}, ABSENT},
        {"l'OID de la colonne elle-meme", {{col, t("pas une instance")}}, ABSENT},
        {"rien d'utilisable", {{col + ".1", t("")}, {col + ".2", ABSENT}}, ABSENT},
        {"brut vide", {}, ABSENT},
    };
    // A fresh Brut is built for each row, so no row sees another's entries.
    for (const auto& c : cas) EXPECT_EQ(premiere_valeur(brut_de(c.brut), col), c.attendu) << c.nom;
}

// The opening's three values, as ouvrir_client gives them.
snmp::ValeursLues identite(Valeur descr, Valeur objet, Valeur nom = t("COPIEUR-1")) {
    // The default name lets cases vary only sysDescr and sysObjectID; an empty list stands for an
    // opening that returned nothing.
    return {{snmp::OID_SYS_DESCR, std::move(descr)},
            {snmp::OID_SYS_OBJECT_ID, std::move(objet)},
            {snmp::OID_SYS_NAME, std::move(nom)}};
}

// Builds a record in the state lire_machine leaves it in after a successful opening. It then hands
// completer_fiche a reading made only of the given pairs and the count of unfinished branches.
FicheMachine completer(const snmp::ValeursLues& id, const std::vector<std::pair<std::string, Valeur>>& paires,
                       int incompletes = 0) {
    FicheMachine f;
    f.ip = "127.0.0.1";
    f.repond = true;
    f.version_snmp = "v2c";
    LectureBranches lecture;
    lecture.brut = brut_de(paires);
    lecture.incompletes = incompletes;
    completer_fiche(f, id, std::move(lecture));
    return f;
}

// Each constant is the first instance of its column; the total counter's index has two arcs, hence
// ".1.1".
const std::string NOM = std::string(OID_PRT_NOM) + ".1";
const std::string HR = std::string(OID_HR_DEVICE_DESCR) + ".1";
const std::string SERIE = std::string(OID_PRT_SERIE) + ".1";
const std::string COMPTEUR = std::string(OID_PRT_COMPTEUR_TOTAL) + ".1.1";

// Expected at the head of non_lu in this order: brand, then serial, then counter.
const std::string NOTE_MARQUE = "Marque non reconnue (voir sys_descr dans le fichier JSON).";
const std::string NOTE_SERIE = "Numéro de série non communiqué par la machine.";
const std::string NOTE_COMPTEUR = "Compteur total standard non disponible.";

struct CasIdentite {
    const char* nom;
    Valeur sys_descr;
    std::vector<std::pair<std::string, Valeur>> brut;
    Valeur modele;
    Valeur serie;
    Valeur compteur;
    std::vector<std::string> notes;  // this reading's own notes, first in non_lu
};

// The model falls back from the printer name to hrDeviceDescr and then to sysDescr, which is kept
// even when empty. Unlike premiere_valeur, a name of integer 0 is passed over here. A serial of 0
// is kept but still adds NOTE_SERIE. A counter of 0 needs no note, while a text counter becomes
// ABSENT with a note.
TEST(Identite, ModeleSerieCompteurEtNotes) {
    const Valeur descr = t("Canon iR-ADV C5535 /P");
    const std::vector<CasIdentite> cas = {
        {"tout est lu",
         descr,
         {{NOM, t("iR-ADV C5535")}, {HR, t("Canon iR")}, {SERIE, t("2XY01234")}, {COMPTEUR, u(123456)}},
         t("iR-ADV C5535"),
         t("2XY01234"),
         u(123456),
         {}},
        {"nom d'imprimante a 0: hrDeviceDescr", descr, {{NOM, i(0)}, {HR, t("Canon iR")}}, t("Canon iR"), ABSENT,
         ABSENT, {NOTE_SERIE, NOTE_COMPTEUR}},
        {"nom vide, pas de table des peripheriques: sysDescr", descr, {{NOM, t("")}}, descr, ABSENT, ABSENT,
         {NOTE_SERIE, NOTE_COMPTEUR}},
        {"rien du tout", ABSENT, {}, ABSENT, ABSENT, ABSENT, {NOTE_MARQUE, NOTE_SERIE, NOTE_COMPTEUR}},
        {"sysDescr vide garde tel quel", t(""), {}, t(""), ABSENT, ABSENT, {NOTE_MARQUE, NOTE_SERIE, NOTE_COMPTEUR}},
        {"numero de serie 0", descr, {{SERIE, i(0)}, {COMPTEUR, i(5)}}, descr, i(0), i(5), {NOTE_SERIE}},
        {"numero de serie entier non nul", descr, {{SERIE, u(98765)}, {COMPTEUR, i(5)}}, descr, u(98765), i(5), {}},
        // A text at the first instance is not replaced by a later integer.
        {"compteur en texte", descr,
         {{SERIE, t("S1")}, {COMPTEUR, t("123456")}, {std::string(OID_PRT_COMPTEUR_TOTAL) + ".1.2", u(99)}},
         descr, t("S1"), ABSENT, {NOTE_COMPTEUR}},
        {"compteur a 0 est un compteur", descr, {{SERIE, t("S1")}, {COMPTEUR, u(0)}}, descr, t("S1"), u(0), {}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // Enterprise number 99999 matches no brand, so the brand depends only on sysDescr; without
        // it, NOTE_MARQUE is added.
        const auto f = completer(identite(c.sys_descr, t("1.3.6.1.4.1.99999.1")), c.brut);
        EXPECT_EQ(f.modele, c.modele);
        EXPECT_EQ(f.numero_serie, c.serie);
        EXPECT_EQ(f.compteur_total_standard, c.compteur);
        // Own notes first, then the missing inks; the Canon block adds its own after them.
        std::vector<std::string> attendu = c.notes;
        // The missing-ink notes are computed from the record's own inks, so only the leading part
        // of non_lu is compared, whatever the Canon block appends after it.
        for (auto& n : notes_encres_manquantes(f.encres)) attendu.push_back(n);
        ASSERT_GE(f.non_lu.size(), attendu.size());
        EXPECT_EQ(std::vector<std::string>(f.non_lu.begin(), f.non_lu.begin() + static_cast<long>(attendu.size())),
                  attendu);
        EXPECT_TRUE(f.avertissements.empty());
    }
}

// The opening's values are copied as they are. The raw walk keeps an OID outside the identity
// columns (sysUpTime) in its given order. Linux text with enterprise 8072 yields no brand, so
// marque stays empty.
TEST(Identite, ValeursDeLOuvertureEtBrutGardes) {
    const auto f = completer(identite(t("Linux 5.10"), t("1.3.6.1.4.1.8072.3.2.10"), t("routeur")),
                             {{"1.3.6.1.2.1.1.3.0", u(42)}, {NOM, t("x")}});
    EXPECT_EQ(f.sys_descr, t("Linux 5.10"));
    EXPECT_EQ(f.sys_object_id, t("1.3.6.1.4.1.8072.3.2.10"));
    EXPECT_EQ(f.nom_reseau, t("routeur"));
    ASSERT_TRUE(f.brut);
    ASSERT_EQ(f.brut->size(), 2u);
    EXPECT_EQ(f.brut->entrees()[0].first, "1.3.6.1.2.1.1.3.0");
    EXPECT_FALSE(f.marque);
    EXPECT_FALSE(f.est_canon);
    EXPECT_EQ(f.version_snmp, "v2c");

    // An opening that lacks its values leaves them null.
    const auto g = completer({}, {});
    EXPECT_EQ(g.sys_descr, ABSENT);
    EXPECT_EQ(g.nom_reseau, ABSENT);
    EXPECT_EQ(g.modele, ABSENT);
}

// Only an OID strictly under 1.3.6.1.4.1.1602 marks a Canon: the branch OID itself and enterprise
// 16020 do not. In those cases the sysObjectID under enterprise 11 gives HP.
TEST(Identite, BrancheCanonDansLeBrut) {
    struct Cas {
        const char* nom;
        std::string oid;
        bool canon;
    };
    const std::vector<Cas> cas = {
        {"compteur Canon", "1.3.6.1.4.1.1602.1.11.1.4.1.101", true},
        {"l'OID de la branche seul", "1.3.6.1.4.1.1602", false},
        {"autre entreprise au numero plus long", "1.3.6.1.4.1.16020.1.1", false},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // sysObjectID of another maker: only the branch can make it a Canon.
        const auto f = completer(identite(t("LaserJet"), t("1.3.6.1.4.1.11.2.3.9.1")), {{c.oid, u(1)}});
        EXPECT_EQ(f.est_canon, c.canon);
        EXPECT_EQ(f.marque, c.canon ? "Canon" : "HP");
    }
    // The word alone also makes a Canon.
    EXPECT_TRUE(completer(identite(t("Canon iR-ADV"), t("1.3.6.1.4.1.99999")), {}).est_canon);
}

// The count of unfinished branches is written into the warning; zero adds no warning at all.
TEST(Identite, AvertissementDesBranchesIncompletes) {
    EXPECT_EQ(completer(identite(t("x"), ABSENT), {}, 2).avertissements,
              std::vector<std::string>{"Lecture incomplète de 2 branche(s) : la machine a parfois cessé de répondre."});
    EXPECT_TRUE(completer(identite(t("x"), ABSENT), {}, 0).avertissements.empty());
}

}  // namespace
}  // namespace releve::lecture
