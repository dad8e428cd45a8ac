// A device that sends what no sane agent sends, through the console binary: OIDs with arcs far
// beyond 64 bits (in sysObjectID, in an instance, as a Canon row number), a name of 60,000
// characters, a description that is no UTF-8, negative counters. The reading must go through
// in one go, keep every value exactly, and print and write it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "outils/simulateur.hpp"

using namespace releve;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const std::string ARC_LARGE = "99999999999999999999999999";            // 26 digits, about 87 bits
const std::string LIGNE_CANON = "999999999999999999999999999999";      // 30 digits
const std::string RACINE_CANON = "1.3.6.1.4.1.1602.1.11.1.4.1.4.";

// Lines in OID order, as snmpsim expects them.
std::string enregistrement_hostile() {
    std::string description;
    for (int i = 0; i < 20; ++i) description += "41";
    description += "ff";
    for (int i = 0; i < 10; ++i) description += "42";
    return "1.3.6.1.2.1.1.1.0|4x|" + description + "\n" +
           "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.1602." + ARC_LARGE + "\n" +
           "1.3.6.1.2.1.1.5.0|4|" + std::string(60000, 'n') + "\n" +
           "1.3.6.1.2.1.43.5.1.1.16.1|4|Modele d'essai\n"
           "1.3.6.1.2.1.43.5.1.1.17.18446744073709551616|4|SERIE-AU-DELA\n"
           "1.3.6.1.2.1.43.5.1.1.17.18446744073709551617|4|SERIE-SUIVANTE\n"
           "1.3.6.1.2.1.43.10.2.1.4.1.1|2|-5\n" +
           RACINE_CANON + "101|70|18446744073709551615\n" +
           RACINE_CANON + "106|2|-7\n" +
           RACINE_CANON + "109|70|18446744073709551615\n" +
           RACINE_CANON + LIGNE_CANON + "|2|7\n" +
           "1.3.6.1.4.1.1602.1.11.2.1.1.2.1|4|apres la grande ligne\n";
}

TEST(Robustesse, AgentHostileLuEnEntierSansAttente) {
    essais::DossierTemporaire dossier;
    const auto chemin = dossier.chemin() / "hostile.snmprec";
    std::ofstream(chemin, std::ios::binary) << enregistrement_hostile();
    essais::Simulateur agent(chemin, "127.0.55.20");

    const auto sortie = dossier.chemin() / "sortie";
    const auto r = essais::executer({agent.ip(), "--port", std::to_string(agent.port()), "--dossier", sortie.string()});
    ASSERT_EQ(r.statut, 0) << r.erreurs;

    Json machine;
    for (const auto& e : fs::directory_iterator(sortie)) {
        std::ifstream in(e.path(), std::ios::binary);
        machine = Json::parse(in).at("machines").at(0);
    }
    ASSERT_TRUE(machine.value("repond", false)) << r.sortie.substr(0, 2000);
    // Nothing was lost to a datagram we could not read: no walk ran out of answers.
    EXPECT_EQ(machine["avertissements"], Json::array());

    EXPECT_EQ(machine["sys_object_id"], "1.3.6.1.4.1.1602." + ARC_LARGE);
    EXPECT_EQ(machine["sys_descr"], "0x4141414141414141414141414141414141414141ff42424242424242424242");
    EXPECT_EQ(machine["nom_reseau"], std::string(60000, 'n'));
    EXPECT_EQ(machine["marque"], "Canon");
    EXPECT_EQ(machine["numero_serie"], "SERIE-AU-DELA");
    EXPECT_EQ(machine["compteur_total_standard"], -5);

    const auto& brut = machine["brut"];
    EXPECT_EQ(brut.value("1.3.6.1.2.1.43.5.1.1.17.18446744073709551617", ""), "SERIE-SUIVANTE");
    // The walk carried on from the wide row itself, not from a rounded position.
    EXPECT_EQ(brut.value("1.3.6.1.4.1.1602.1.11.2.1.1.2.1", ""), "apres la grande ligne");

    const auto& compteurs = machine["compteurs_canon"];
    ASSERT_TRUE(compteurs.contains(LIGNE_CANON)) << compteurs.dump();
    EXPECT_EQ(compteurs[LIGNE_CANON]["valeur"], 7);
    EXPECT_EQ(compteurs[LIGNE_CANON]["oid"], RACINE_CANON + LIGNE_CANON);
    std::vector<std::string> numeros;
    for (const auto& [numero, compteur] : compteurs.items()) numeros.push_back(numero);
    EXPECT_EQ(numeros, (std::vector<std::string>{"101", "106", "109", LIGNE_CANON}));  // numeric order

    const auto& retenue = machine["totaux_calcules"]["recette_retenue"];
    EXPECT_EQ(retenue["total_nb"].dump(), "18446744073709551615");
    EXPECT_EQ(retenue["total_couleur"], -7);

    EXPECT_NE(r.sortie.find("\n  " + LIGNE_CANON + "  : 7        \n"), std::string::npos);
    EXPECT_NE(r.sortie.find("\nCompteur total standard (MIB imprimante) : -5\n"), std::string::npos);
}

}  // namespace
