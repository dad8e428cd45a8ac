// The makers' counters: every map against a small recording written from its MIB text (a row
// that moves, a missing row, a 64-bit and a negative value), the project's Konica and HP
// recordings read through snmpsim, the sum control, and a maker subtree that stays silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
Brut parcourus(const Brut& enregistrement, const CarteConstructeur& carte) {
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
        // total is a Counter64, the duplex an INTEGER -3. "Other Count" is no rule's row.
        {"sharp", "2385", "null", "91164", "5000029940", "null", "null",
         {"Black & White Print Count", "Full Color Print Count", "Duplex", "Black & White Total Count",
          "Full Color Total Count", "Two Color Total Count"}},
        // Type 609 at row 27; no machine total (type 10) in the table, so the scalar gives it.
        {"ricoh", "367", "271871", "150767", "121104", "null", "null",
         {"Compteur total", "Printer: Black & White", "Large Paper Prints", "Total Prints: Color",
          "Total Prints: Black & White"}},
        // Black moved to row 50, its label ending in a blank and a zero octet; no copy rows
        // on the printer; a detail of another hrDevice is not read; large sheets by label.
        {"xerox", "253", "909", "519", "390", "64", "21",
         {"Total Impressions", "Black Printed Impressions", "Color Printed Impressions", "Color Impressions",
          "Black Impressions", "Black Large Impressions", "Color Large Impressions"}},
        // Fixed scalars: no colour counter, a 64-bit total, a negative mono count.
        {"hp", "11", "4294968296", "-1", "null", "null", "null",
         {"Pages totales du moteur", "Pages monochromes", "Pages recto verso"}},
        // No machine total; the two-colour print counts as colour; mono (3) is shown only.
        {"konica", "18334", "null", "26548", "7265", "4294967297", "300",
         {"Total recto verso", "Numérisations", "Copies noir", "Impressions noir", "Copies couleur",
          "Impressions couleur", "Copies mono", "Impressions deux couleurs", "Impressions noir grand format",
          "Impressions couleur grand format"}},
        // Full colour at mode 4; a mode whose name says nothing is not read.
        {"kyocera", "1347", "null", "163915", "4294967299", "null", "null",
         {"Black & White", "Mono Color", "Full Color"}},
        // A mono machine: type 3 at row 9, no type 4.
        {"lexmark", "641", "12000", "12000", "null", "null", "null",
         {"Total", "Total N&B", "Impressions N&B", "Copies N&B"}},
        // Print mono at row 12, no copy mono.
        {"brother", "2435", "null", "3000", "4294967295", "null", "null",
         {"Impressions (total)", "Impressions couleur", "Copies couleur", "Impressions N&B"}},
        // Rows per job, size and colour add up; A3 rows also count as large format.
        {"samsung", "236", "null", "4294968796", "194", "4294967296", "-6",
         {"Impressions mono", "Impressions mono", "Copies mono", "Impressions couleur", "Copies couleur",
          "Numérisations"}},
    };
    EXPECT_EQ(cas.size(), cartes_constructeurs().size());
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

TEST(CartesConstructeurs, UneCarteParMarqueDuTableauDesNumeros) {
    for (const auto& carte : cartes_constructeurs()) {
        const auto marque = std::find_if(MARQUES_PAR_NUMERO.begin(), MARQUES_PAR_NUMERO.end(),
                                         [&](const auto& m) { return m.first == carte.numero; });
        ASSERT_NE(marque, MARQUES_PAR_NUMERO.end()) << carte.numero;
        EXPECT_EQ(marque->second, carte.constructeur);
    }
    EXPECT_EQ(carte_constructeur("1602"), nullptr);   // Canon keeps its own reading
    EXPECT_EQ(carte_constructeur("1248"), nullptr);   // Epson: nothing published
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
    }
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

}  // namespace
}  // namespace releve::lecture
