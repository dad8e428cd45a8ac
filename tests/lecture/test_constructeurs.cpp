// The makers' counters: every map against a small recording written from its MIB text (a row
// that moves, a missing row, a 64-bit and a negative value, fax and report rows, Ledger), the
// project's Konica and HP recordings read through snmpsim, the sum control, values that are no
// integers, escaped row names, and maker walks that stay silent or end early.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commun/console.hpp"
#include "commun/json.hpp"
#include "commun/plateforme.hpp"
#include "lecture/constructeurs.hpp"
#include "lecture/machine.hpp"
#include "agent/agent_test.hpp"
#include "outils/simulateur.hpp"
#include "capture_console.hpp"
#include "snmp/ber.hpp"

namespace releve::lecture {
namespace {

// The values of an .snmprec recording, in file order, for the kinds these recordings use.
Brut lire_enregistrement(const std::string& nom) {
    Brut brut;
    std::istringstream lignes(plateforme::lire_fichier(essais::donnees(nom)));
    std::string ligne;
    while (std::getline(lignes, ligne)) {
        const auto a = ligne.find('|');
        const auto b = ligne.find('|', a + 1);
        const std::string oid = ligne.substr(0, a), type = ligne.substr(a + 1, b - a - 1), v = ligne.substr(b + 1);
        if (type == "2") {
            brut.ajouter(oid, static_cast<std::int64_t>(std::stoll(v)));
        } else if (type == "65" || type == "66" || type == "67" || type == "70") {
            brut.ajouter(oid, static_cast<std::uint64_t>(std::stoull(v)));
        } else if (type == "4x") {
            std::string t;
            for (std::size_t i = 0; i + 1 < v.size(); i += 2) t.push_back(static_cast<char>(std::stoi(v.substr(i, 2), nullptr, 16)));
            brut.ajouter(oid, t);
        } else {
            brut.ajouter(oid, v);
        }
    }
    return brut;
}

// What the walks of a map bring back from a recording: the values under its subtrees.
Brut parcourus(const Brut& enregistrement, const Marque& carte) {
    Brut r;
    for (const auto& racine : racines_constructeur(carte)) {
        for (const auto& [oid, v] : enregistrement) {
            if (snmp::sous_racine(oid, racine)) r.ajouter(oid, v);
        }
    }
    return r;
}

std::string texte(const std::optional<EntierExact>& n) { return n ? n->decimal() : "null"; }

struct CasCarte {
    const char* enregistrement;
    const char* numero;
    const char* total;
    const char* noir_et_blanc;
    const char* couleur;
    const char* gf_noir_et_blanc;
    const char* gf_couleur;
    std::vector<std::string> noms;   // the lines, in OID order
};

TEST(CartesConstructeurs, ChaqueCarteSurUnEnregistrementEcritDApresSaMib) {
    const std::vector<CasCarte> cas{
        // The totals group moved from A = 5 to A = 6; no single-colour row; the two-colour
        // total is a Counter64, the duplex an INTEGER -3. "Other Count" is no rule's row: shown,
        // not counted.
        {"sharp", "2385", "null", "91164", "5000029940", "null", "null",
         {"Black & White Print Count", "Full Color Print Count", "Duplex", "Black & White Total Count",
          "Full Color Total Count", "Two Color Total Count", "Black & White Other Count"}},
        // Type 609 at row 27; no machine total (type 10) in the table, so the scalar gives it.
        {"ricoh", "367", "271871", "150767", "121104", "null", "null",
         {"Compteur total", "Printer: Black & White", "Large Paper Prints", "Total Prints: Color",
          "Total Prints: Black & White", "Counter: Other"}},
        // Black moved to row 50, its label ending in a blank and a zero octet; no copy rows
        // on the printer; a detail of another hrDevice is not read; large sheets by label.
        {"xerox", "253", "909", "519", "390", "64", "21",
         {"Total Impressions", "Black Printed Impressions", "Color Printed Impressions", "Color Impressions",
          "Black Impressions", "Black Printed 2 Sided Sheets", "Black Large Impressions", "Color Large Impressions"}},
        // Fixed scalars: no colour counter, a 64-bit total, a negative mono count.
        {"hp", "11", "4294968296", "-1", "null", "null", "null",
         {"Pages totales du moteur", "Pages monochromes", "Pages recto verso"}},
        // No machine total; the two-colour print counts as colour; mono (3) is shown only.
        {"konica", "18334", "null", "26548", "7265", "4294967297", "300",
         {"Total recto verso", "Numérisations", "Copies noir", "Impressions noir", "Copies couleur",
          "Impressions couleur", "Copies mono", "Impressions deux couleurs", "Impressions noir grand format",
          "Impressions couleur grand format"}},
        // Full colour at mode 4; a mode whose name says nothing is shown, not counted.
        {"kyocera", "1347", "null", "163915", "4294967299", "null", "null",
         {"Black & White", "Mono Color", "Full Color", "Reserved"}},
        // A mono machine: type 3 at row 9, no type 4; a type no rule knows is shown by its codes.
        {"lexmark", "641", "12000", "12000", "null", "null", "null",
         {"Total", "Total N&B", "Impressions N&B", "Copies N&B", "Ligne 1.40 (type 64)"}},
        // Print mono at row 12, no copy mono; received faxes are printed pages of their colour,
        // the fax total (like the print total) is shown only.
        {"brother", "2435", "null", "3040", "4294967297", "null", "null",
         {"Impressions (total)", "Impressions couleur", "Copies couleur", "Fax imprimés N&B", "Fax imprimés couleur",
          "Fax imprimés (total)", "Impressions N&B"}},
        // Rows per job, size and colour add up; received faxes and reports are printed pages,
        // sent faxes are not; A3 and Ledger rows also count as large format.
        {"samsung", "236", "null", "4294968833", "209", "4294967296", "9",
         {"Impressions mono", "Impressions mono", "Copies mono", "Impressions couleur", "Copies couleur",
          "Numérisations", "Fax reçus mono", "Rapports mono", "Impressions couleur", "Fax envoyés",
          "Fax reçus couleur"}},
    };
    EXPECT_EQ(cas.size(), static_cast<std::size_t>(std::count_if(MARQUES_PAR_NUMERO.begin(), MARQUES_PAR_NUMERO.end(),
                                                                  [](const auto& m) { return !m.tables.empty(); })));
    for (const auto& c : cas) {
        SCOPED_TRACE(c.enregistrement);
        const auto* carte = carte_constructeur(c.numero);
        ASSERT_NE(carte, nullptr);
        const Brut enregistrement = lire_enregistrement(std::string("constructeurs/") + c.enregistrement + ".snmprec");
        const auto r = interpreter_constructeur(*carte, parcourus(enregistrement, *carte), ABSENT);
        const auto& t = r.compteurs.totaux;
        EXPECT_EQ(texte(t.total), c.total);
        EXPECT_EQ(texte(t.noir_et_blanc), c.noir_et_blanc);
        EXPECT_EQ(texte(t.couleur), c.couleur);
        EXPECT_EQ(texte(t.grand_format_noir_et_blanc), c.gf_noir_et_blanc);
        EXPECT_EQ(texte(t.grand_format_couleur), c.gf_couleur);
        std::vector<std::string> noms;
        for (const auto& l : r.compteurs.lignes) {
            noms.push_back(l.nom);
            EXPECT_TRUE(est_entier(l.valeur)) << l.oid;
        }
        EXPECT_EQ(noms, c.noms);
        for (std::size_t i = 1; i < r.compteurs.lignes.size(); ++i) {
            EXPECT_TRUE(snmp::cle_inferieure(r.compteurs.lignes[i - 1].oid, r.compteurs.lignes[i].oid));
        }
        // Each recording holds one negative and one 64-bit value among the rows read: both
        // are kept exact and noted.
        const auto nombre = [&](std::string_view mot) {
            return std::count_if(r.avertissements.begin(), r.avertissements.end(),
                                 [&](const auto& a) { return a.find(mot) != std::string::npos; });
        };
        EXPECT_EQ(r.avertissements.size(), 2u);
        EXPECT_EQ(nombre(") négatif : -"), 1);
        EXPECT_EQ(nombre(") au-delà de 32 bits : "), 1);
    }
}

TEST(CartesConstructeurs, UneSeuleTableDesMarques) {
    for (const auto& m : MARQUES_PAR_NUMERO) {
        EXPECT_EQ(marque_par_numero(m.numero), &m);
        EXPECT_EQ(carte_constructeur(m.numero), m.tables.empty() ? nullptr : &m);
    }
    EXPECT_EQ(carte_constructeur("1602"), nullptr);   // Canon keeps its own reading
    EXPECT_EQ(carte_constructeur("1248"), nullptr);   // Epson: nothing published
    EXPECT_EQ(marque_par_numero("99999"), nullptr);
}

TEST(CartesConstructeurs, ControleDeLaSomme) {
    const auto* hp = carte_constructeur("11");
    const std::string r = "1.3.6.1.4.1.11.2.3.9.4.2.1.4.1.2.";
    struct Cas {
        const char* nom;
        std::optional<std::uint64_t> mono, couleur;
        Valeur standard;
        const char* somme;
        std::optional<bool> egal;
        const char* ecart;
    };
    const std::vector<Cas> cas{
        {"égal", 700, 300, Valeur{std::uint64_t{1000}}, "1000", true, "0"},
        {"moins que le standard", 700, 293, Valeur{std::uint64_t{1000}}, "993", false, "-7"},
        {"plus que le standard", 700, 310, Valeur{std::int64_t{1000}}, "1010", false, "10"},
        {"mono seul", 1000, std::nullopt, Valeur{std::uint64_t{1000}}, "1000", true, "0"},
        // A colour count without its black-and-white part is no sum.
        {"couleur seule", std::nullopt, 300, Valeur{std::uint64_t{1000}}, "null", std::nullopt, "null"},
        {"sans standard", 700, 300, ABSENT, "1000", std::nullopt, "null"},
        {"standard en texte", 700, 300, Valeur{std::string("1000")}, "1000", std::nullopt, "null"},
        {"rien", std::nullopt, std::nullopt, Valeur{std::uint64_t{1000}}, "null", std::nullopt, "null"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        Brut v;
        if (c.mono) v.ajouter(r + "6.0", *c.mono);
        if (c.couleur) v.ajouter(r + "7.0", *c.couleur);
        const auto i = interpreter_constructeur(*hp, v, c.standard);
        EXPECT_EQ(texte(i.compteurs.controle.somme), c.somme);
        EXPECT_EQ(i.compteurs.controle.egal, c.egal);
        EXPECT_EQ(texte(i.compteurs.controle.ecart), c.ecart);
        EXPECT_EQ(i.compteurs.controle.compteur_total, c.standard);

        // The summary says when the control could not be made, and shows a gap only when found.
        FicheMachine f;
        f.repond = true;
        f.compteurs_constructeur = i.compteurs;
        const std::string section = capturer([&] { afficher_constructeur(f); });
        const bool impossible = !i.compteurs.controle.somme && est_entier(c.standard);
        EXPECT_EQ(section.find("  Contrôle : impossible sans les deux totaux N&B et couleur\n") != std::string::npos,
                  impossible)
            << section;
        EXPECT_EQ(section.find("écart") != std::string::npos, c.egal == false) << section;
    }
}

// A table read in part vouches for none of its totals, nor for those a later table would give
// in its place; a table read in full before it keeps its own.
TEST(CartesConstructeurs, TableIncompleteEtTablesSuivantes) {
    const auto* ricoh = carte_constructeur("367");
    const Brut v = parcourus(lire_enregistrement("constructeurs/ricoh.snmprec"), *ricoh);
    const std::string table = "1.3.6.1.4.1.367.3.2.1.2.19.5.1.9", scalaires = "1.3.6.1.4.1.367.3.2.1.2.19.1";
    struct Cas {
        const char* nom;
        std::string racine;
        const char* total;
        const char* noir_et_blanc;
    };
    for (const auto& c : std::vector<Cas>{{"la table", table, "null", "null"},
                                          {"les scalaires, après elle", scalaires, "null", "150767"}}) {
        SCOPED_TRACE(c.nom);
        const auto r = interpreter_constructeur(*ricoh, v, ABSENT, {{c.racine, "la machine a cessé de répondre"}});
        EXPECT_EQ(r.compteurs.lignes.size(), 6u);
        EXPECT_EQ(texte(r.compteurs.totaux.total), c.total);
        EXPECT_EQ(texte(r.compteurs.totaux.noir_et_blanc), c.noir_et_blanc);
        EXPECT_EQ(r.avertissements.back(), "Compteurs du constructeur Ricoh incomplets (la machine a cessé de répondre) : "
                                           "totaux laissés vides, à ne pas facturer sur ces chiffres.");
    }
}

// Rows whose value is no integer stay in the record with their raw value and a warning; digits
// served as a text count, anything else leaves its total empty rather than short.
TEST(CartesConstructeurs, ValeursQuiNeSontPasDesEntiers) {
    const auto* brother = carte_constructeur("2435");
    const std::string t = "1.3.6.1.4.1.2435.2.3.9.4.2.1.5.5.52.21.1.";
    Brut v;
    const std::vector<std::pair<std::int64_t, Valeur>> lignes{
        {7, Valeur{std::string("3000")}},                      // print mono, digits as a text
        {9, Valeur{std::uint64_t{500}}},                       // copy mono
        {5, Valeur{std::string("0x010000000000000000")}},      // print colour: a Counter64 of 9 octets
        {4, Valeur{std::uint64_t{10}}},                        // copy colour
        {8, ABSENT},                                           // fax mono: no value at all
    };
    for (std::size_t i = 0; i < lignes.size(); ++i) v.ajouter(t + "2." + std::to_string(i + 1), lignes[i].first);
    for (std::size_t i = 0; i < lignes.size(); ++i) v.ajouter(t + "3." + std::to_string(i + 1), lignes[i].second);

    const auto r = interpreter_constructeur(*brother, v, Valeur{std::uint64_t{4000}});
    ASSERT_EQ(r.compteurs.lignes.size(), 5u);
    for (std::size_t i = 0; i < lignes.size(); ++i) EXPECT_EQ(r.compteurs.lignes[i].valeur, lignes[i].second);
    EXPECT_EQ(texte(r.compteurs.totaux.noir_et_blanc), "null");   // the fax row has no number
    EXPECT_EQ(texte(r.compteurs.totaux.couleur), "null");
    EXPECT_EQ(texte(r.compteurs.controle.somme), "null");
    EXPECT_EQ(r.avertissements,
              (std::vector<std::string>{
                  "Compteur du constructeur « Impressions N&B » (" + t + "3.1) servi comme texte : « 3000 », compté "
                  "comme le nombre qu'il écrit.",
                  "Compteur du constructeur « Impressions couleur » (" + t + "3.3) n'est pas un entier : "
                  "« 0x010000000000000000 », gardé tel quel et non compté (total couleur laissé vide).",
                  "Compteur du constructeur « Fax imprimés N&B » (" + t + "3.5) n'est pas un entier : « non disponible », gardé "
                  "tel quel et non compté (total N&B laissé vide).",
              }));

    // Without the empty fax row, the text of digits counts with the copies.
    v.ajouter(t + "3.5", std::uint64_t{0});
    EXPECT_EQ(texte(interpreter_constructeur(*brother, v, ABSENT).compteurs.totaux.noir_et_blanc), "3500");
}

// The section prints the row names and values that come from the device through the same
// escaping as every other device text: a CR or LF cannot start a line of its own in the
// summary, nor in the client document's text or the window's pane, which take the same lines.
TEST(CartesConstructeurs, NomsDeLignesEchappes) {
    FicheMachine f;
    f.ip = "10.0.0.5";
    f.repond = true;
    CompteursConstructeur c;
    c.constructeur = "Ricoh";
    c.lignes.push_back({"1.3.6.1.4.1.367.3.2.1.2.19.5.1.9.1",
                        "Total\r\nN° de série   : FAUX-0000\n" + std::string(70, '=') + "\nMACHINE 10.0.0.99", Valeur{std::int64_t{5}}});
    c.lignes.push_back({"1.3.6.1.4.1.367.3.2.1.2.19.5.1.9.2", "Texte", Valeur{std::string("12\nAttention : rien")}});
    f.compteurs_constructeur = c;
    const std::string resume = capturer([&] { afficher_resume(f); });
    EXPECT_EQ(resume.find("\nN° de série   : FAUX-0000"), std::string::npos) << resume;
    EXPECT_EQ(resume.find("\nMACHINE 10.0.0.99"), std::string::npos) << resume;
    EXPECT_EQ(resume.find("\nAttention : rien"), std::string::npos) << resume;
    EXPECT_NE(resume.find("  Total\\r\\nN° de série   : FAUX-0000\\n"), std::string::npos) << resume;
    EXPECT_NE(resume.find("  Texte : 12\\nAttention : rien\n"), std::string::npos) << resume;
}

// ---------------------------------------------------------------------------------------
// The project's recordings, read through the console's own road.

TEST(CompteursConstructeur, CopieurKonicaCouleurSimule) {
    essais::Simulateur agent(essais::donnees("copieur_konica.snmprec"), "127.0.0.80");
    int appels = 0;
    const FicheMachine f = lire_machine(agent.ip(), {.delai = 1.0, .port = agent.port()}, [&] { ++appels; });
    ASSERT_TRUE(f.repond);
    EXPECT_EQ(appels, 58);  // 57 roots, then the maker's walks
    EXPECT_EQ(f.marque, "Konica Minolta");
    // The maker's values stay out of brut, which holds the 57 roots only.
    ASSERT_TRUE(f.brut.has_value());
    for (const auto& [oid, _] : *f.brut) EXPECT_FALSE(oid.starts_with("1.3.6.1.4.1.18334.")) << oid;
    ASSERT_TRUE(f.compteurs_constructeur.has_value());
    const auto& c = *f.compteurs_constructeur;
    EXPECT_EQ(c.constructeur, "Konica Minolta");
    ASSERT_EQ(c.lignes.size(), 11u);
    EXPECT_EQ(c.lignes.front().oid, "1.3.6.1.4.1.18334.1.1.1.5.7.2.1.1.0");
    EXPECT_EQ(c.lignes.front().valeur, Valeur{std::int64_t{37455}});
    // Black and white + colour lands within a few pages of the standard total, as on the
    // real machines.
    EXPECT_EQ(texte(c.controle.ecart), "-5");
    EXPECT_TRUE(f.avertissements.empty());
    EXPECT_EQ(f.non_lu.back(),
              "Machine non Canon : 11 compteur(s) lu(s) dans la MIB privée Konica Minolta (totaux : N&B, couleur, "
              "grand format N&B, grand format couleur).");
    for (const auto& note : f.non_lu) EXPECT_EQ(note.find("Les compteurs détaillés"), std::string::npos);

    const std::string resume = capturer([&] { afficher_resume(f); });
    const std::string attendu =
        "Compteur total standard (MIB imprimante) : 37455\n"
        "\n"
        "Compteurs du constructeur (Konica Minolta) :\n"
        "  Total : 37455\n"
        "  Total recto verso : 8130\n"
        "  Numérisations : 6022\n"
        "  Copies noir : 4120\n"
        "  Impressions noir : 25318\n"
        "  Copies couleur : 610\n"
        "  Impressions couleur : 7402\n"
        "  Copies noir grand format : 210\n"
        "  Impressions noir grand format : 1330\n"
        "  Copies couleur grand format : 45\n"
        "  Impressions couleur grand format : 380\n"
        "  Total N&B     : 29438\n"
        "  Total couleur : 8012\n"
        "  Total grand format N&B     : 1540\n"
        "  Total grand format couleur : 425\n"
        "  Contrôle : N&B + couleur = 37450, compteur total standard = 37455 (écart -5)\n"
        "\n"
        "Ce qui n'a pas pu être lu :\n";
    EXPECT_NE(resume.find(attendu), std::string::npos) << resume;

    // The record's JSON: the key after the Canon keys' place, before resume_texte.
    FicheMachine avec_resume = f;
    avec_resume.resume_texte = resume;
    json::Ecrivain e(json::Forme::Ligne);
    ecrire_json(e, avec_resume);
    const auto& j = e.resultat();
    const auto cle = j.find("\"compteurs_constructeur\": {\"constructeur\": \"Konica Minolta\", \"lignes\": "
                            "[{\"oid\": \"1.3.6.1.4.1.18334.1.1.1.5.7.2.1.1.0\", \"nom\": \"Total\", \"valeur\": 37455}");
    ASSERT_NE(cle, std::string::npos);
    EXPECT_LT(j.find("\"autres_consommables\""), cle);
    EXPECT_LT(cle, j.find("\"resume_texte\""));
    EXPECT_NE(j.find("\"totaux\": {\"total\": 37455, \"noir_et_blanc\": 29438, \"couleur\": 8012, "
                     "\"grand_format_noir_et_blanc\": 1540, \"grand_format_couleur\": 425}, "
                     "\"controle\": {\"compteur_total\": 37455, \"noir_et_blanc_plus_couleur\": 37450, "
                     "\"egal\": false, \"ecart\": -5}}"),
              std::string::npos)
        << j;
}

TEST(CompteursConstructeur, ImprimanteHpMonoSimulee) {
    essais::Simulateur agent(essais::donnees("imprimante_hp.snmprec"), "127.0.0.81");
    const FicheMachine f = lire_machine(agent.ip(), {.delai = 1.0, .port = agent.port()});
    ASSERT_TRUE(f.repond);
    ASSERT_TRUE(f.compteurs_constructeur.has_value());
    const auto& c = *f.compteurs_constructeur;
    EXPECT_EQ(texte(c.totaux.couleur), "null");
    EXPECT_EQ(c.controle.egal, true);

    // The whole summary: no control line when the sum agrees, no large-format lines when
    // unknown, the maker's note in place of the non-Canon one.
    EXPECT_EQ(capturer([&] { afficher_resume(f); }),
              "\n"
              "======================================================================\n"
              "MACHINE 127.0.0.81\n"
              "======================================================================\n"
              "Version SNMP  : v2c\n"
              "Marque        : HP\n"
              "Modèle        : HP LaserJet MFP M130nw\n"
              "N° de série   : VNC4T51207\n"
              "Nom réseau    : NPI4A1C2E\n"
              "\n"
              "Niveaux d'encre :\n"
              "  Noir     40 %   (Black Cartridge HP CF217A)\n"
              "  Cyan     non disponible\n"
              "  Magenta  non disponible\n"
              "  Jaune    non disponible\n"
              "Bacs récupérateurs : non disponible (la machine n'en déclare pas)\n"
              "\n"
              "Compteur total standard (MIB imprimante) : 18764\n"
              "\n"
              "Compteurs du constructeur (HP) :\n"
              "  Pages totales du moteur : 18764\n"
              "  Pages monochromes : 18764\n"
              "  Pages recto verso : 0\n"
              "  Total N&B     : 18764\n"
              "  Total couleur : non disponible\n"
              "\n"
              "Ce qui n'a pas pu être lu :\n"
              "  - Niveau d'encre cyan non disponible.\n"
              "  - Niveau d'encre magenta non disponible.\n"
              "  - Niveau d'encre jaune non disponible.\n"
              "  - Machine non Canon : 3 compteur(s) lu(s) dans la MIB privée HP (totaux : N&B).\n");
}

// A maker whose table is absent keeps today's record: no key, the usual note.
TEST(CompteursConstructeur, TableAbsenteGardeLaNoteHabituelle) {
    essais::Simulateur agent(essais::donnees("imprimante_mono.snmprec"), "127.0.0.82");
    const FicheMachine f = lire_machine(agent.ip(), {.delai = 1.0, .port = agent.port()});
    ASSERT_TRUE(f.repond);
    EXPECT_EQ(f.marque, "Kyocera");
    EXPECT_FALSE(f.compteurs_constructeur.has_value());
    ASSERT_FALSE(f.non_lu.empty());
    EXPECT_TRUE(f.non_lu.back().starts_with("Machine non Canon : seuls les éléments standards")) << f.non_lu.back();
    EXPECT_EQ(capturer([&] { afficher_resume(f); }).find("Compteurs du constructeur"), std::string::npos);
}

// A maker subtree that never answers costs its walk's own time-out, leaves a note, and the
// rest of the record stands.
TEST(CompteursConstructeur, SousArbreMuetLaisseUneNote) {
    essais::AgentTest agent;
    agent.texte("1.3.6.1.2.1.1.1.0", "HP LaserJet")
        .oid("1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.11.2.3.9.1")
        .texte("1.3.6.1.2.1.43.5.1.1.16.1", "LaserJet")
        .compteur32("1.3.6.1.2.1.43.10.2.1.4.1.1", 500)
        .entier("1.3.6.1.4.1.11.2.3.9.4.2.1.4.1.2.5.0", 500);
    const std::string hp = "1.3.6.1.4.1.11.2.3.9.4.2.1.4.1.2";
    agent.sur_mesure([hp](const essais::RequeteRecue& q) -> std::optional<std::vector<essais::Octets>> {
        if (!q.oids.empty() && (q.oids[0] == hp || q.oids[0].starts_with(hp + "."))) return std::vector<essais::Octets>{};
        return std::nullopt;
    });
    const auto debut = std::chrono::steady_clock::now();
    const FicheMachine f = lire_machine(agent.ip(), {.delai = 0.2, .port = agent.port(), .versions = {snmp::V2C}});
    const auto duree = std::chrono::steady_clock::now() - debut;
    ASSERT_TRUE(f.repond);
    EXPECT_TRUE(f.avertissements.empty());   // the 57 roots were all read
    EXPECT_FALSE(f.compteurs_constructeur.has_value());
    ASSERT_GE(f.non_lu.size(), 2u);
    EXPECT_TRUE(f.non_lu[f.non_lu.size() - 2].starts_with("Machine non Canon : seuls")) << f.non_lu[f.non_lu.size() - 2];
    EXPECT_EQ(f.non_lu.back(), "Compteurs du constructeur : la branche " + hp +
                                   " n'a pas été lue en entier (la machine a cessé de répondre pendant la lecture).");
    // Its exchanges: GETBULK then GETNEXT, each sent twice, and nothing more.
    std::size_t vers_hp = 0;
    for (const auto& q : agent.requetes()) {
        if (!q.oids.empty() && q.oids[0].starts_with(hp)) ++vers_hp;
    }
    EXPECT_EQ(vers_hp, 4u);
    EXPECT_LT(duree, std::chrono::seconds(5));
}

// A maker's table whose walk did not end normally gives no total, whatever cut it: the rows read
// stay, the totals are null, a note names the subtree and a warning the maker, both with why.
TEST(CompteursConstructeur, TableCoupeeNeDonnePasDeTotal) {
    const std::string table = "1.3.6.1.4.1.2435.2.3.9.4.2.1.5.5.52.21.1";
    const std::string valeurs = table + ".3";
    // A Brother of nine functions whose print, copy and fax counters make the standard total.
    const auto brother = [&](essais::AgentTest& a) {
        a.texte("1.3.6.1.2.1.1.1.0", "Brother MFC-L8900CDW")
            .oid("1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.2435.2.3.9.1")
            .texte("1.3.6.1.2.1.43.5.1.1.16.1", "MFC-L8900CDW")
            .compteur32("1.3.6.1.2.1.43.10.2.1.4.1.1", 1000);
        for (int f = 1; f <= 9; ++f) {
            a.entier(table + ".2." + std::to_string(f), f);
            a.compteur32(valeurs + "." + std::to_string(f), f == 7 ? 600 : f == 5 ? 400 : 0);
        }
    };
    // Every request of the walk after its first answer (answers of four values) gets `suite`.
    const auto apres_la_premiere = [&](essais::AgentTest& a, std::function<std::vector<essais::Octets>(
                                                                  const essais::RequeteRecue&)> suite) {
        a.modifier([](auto& c) { c.max_liaisons_bulk = 4; });
        a.sur_mesure([valeurs, suite](const essais::RequeteRecue& q) -> std::optional<std::vector<essais::Octets>> {
            if (q.oids.empty() || !q.oids[0].starts_with(valeurs + ".")) return std::nullopt;
            return suite(q);
        });
    };
    struct Cas {
        const char* nom;
        std::function<void(essais::AgentTest&)> panne;
        std::string raison;
    };
    const std::vector<Cas> cas{
        {"erreur SNMP au milieu",
         [&](essais::AgentTest& a) {
             apres_la_premiere(a, [](const essais::RequeteRecue& q) {
                 return std::vector<essais::Octets>{essais::message_reponse(q, 5, 1, {})};
             });
         },
         "la machine a répondu par une erreur SNMP (statut 5) au milieu de la lecture"},
        {"silence au milieu",
         [&](essais::AgentTest& a) {
             apres_la_premiere(a, [](const essais::RequeteRecue&) { return std::vector<essais::Octets>{}; });
         },
         "la machine a cessé de répondre pendant la lecture"},
        {"plus de 20000 lignes",
         [&](essais::AgentTest& a) { a.modifier([&](auto& c) { c.branche_sans_fin = valeurs; }); },
         "limite de 20000 valeurs atteinte"},
    };
    {
        // Read in full, the table gives both totals, and they make the standard total.
        essais::AgentTest agent;
        brother(agent);
        const FicheMachine f = lire_machine(agent.ip(), {.delai = 0.2, .port = agent.port(), .versions = {snmp::V2C}});
        ASSERT_TRUE(f.compteurs_constructeur.has_value());
        EXPECT_EQ(texte(f.compteurs_constructeur->totaux.noir_et_blanc), "600");
        EXPECT_EQ(f.compteurs_constructeur->controle.egal, true);
        EXPECT_TRUE(f.avertissements.empty());
    }
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        essais::AgentTest agent;
        brother(agent);
        c.panne(agent);
        const FicheMachine f = lire_machine(agent.ip(), {.delai = 0.2, .port = agent.port(), .versions = {snmp::V2C}});
        ASSERT_TRUE(f.repond);
        ASSERT_TRUE(f.compteurs_constructeur.has_value());
        const auto& k = *f.compteurs_constructeur;
        EXPECT_GE(k.lignes.size(), 4u);
        EXPECT_EQ(texte(k.totaux.noir_et_blanc), "null");
        EXPECT_EQ(texte(k.totaux.couleur), "null");
        EXPECT_EQ(texte(k.controle.somme), "null");
        EXPECT_EQ(f.avertissements, std::vector<std::string>{"Compteurs du constructeur Brother incomplets (" + c.raison +
                                                             ") : totaux laissés vides, à ne pas facturer sur ces chiffres."});
        EXPECT_NE(std::find(f.non_lu.begin(), f.non_lu.end(),
                            "Compteurs du constructeur : la branche " + valeurs + " n'a pas été lue en entier (" +
                                c.raison + ")."),
                  f.non_lu.end());
        const std::string resume = capturer([&] { afficher_resume(f); });
        EXPECT_NE(resume.find("  Total N&B     : non disponible\n  Total couleur : non disponible\n  Contrôle : "
                              "impossible sans les deux totaux N&B et couleur\n"),
                  std::string::npos)
            << resume;
    }
}

}  // namespace
}  // namespace releve::lecture
