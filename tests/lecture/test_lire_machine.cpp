// lire_machine and lire_branches against real agents on loopback: a silent socket, snmpsim
// serving a small recording, and the interruption of the walks.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commun/interruption.hpp"
#include "commun/json.hpp"
#include "lecture/machine.hpp"
#include "outils/simulateur.hpp"

namespace releve::lecture {
namespace {

// A UDP port on loopback that receives and never answers.
class PortMuet {
public:
    PortMuet() : socket_(contexte_, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {}
    int port() const { return socket_.local_endpoint().port(); }

private:
    asio::io_context contexte_;
    asio::ip::udp::socket socket_;
};

TEST(LireMachine, AdresseMuetteDonneLaFicheSansReponse) {
    PortMuet muet;
    int appels = 0;
    const auto f = lire_machine("127.0.0.1", "public", 0.2, muet.port(), {1, 0}, [&] { ++appels; });
    EXPECT_FALSE(f.repond);
    EXPECT_EQ(f.erreur, "aucune réponse dans le délai imparti");
    EXPECT_EQ(appels, 0);

    json::Ecrivain e(json::Forme::Ligne);
    ecrire_json(e, f);
    EXPECT_EQ(e.resultat(),
              "{\"ip\": \"127.0.0.1\", \"repond\": false, \"erreur\": \"aucune réponse dans le délai imparti\", "
              "\"non_lu\": [], \"avertissements\": []}");
}

// Clears the process-wide interruption flag whatever happens.
struct FlagInterruption {
    FlagInterruption() { demander_interruption(); }
    ~FlagInterruption() { annuler_interruption(); }
};

TEST(LireBranches, UneInterruptionTraverseLePoolEtArreteLesParcours) {
    PortMuet muet;
    const snmp::ClientSnmp client("127.0.0.1", "public", 5.0, 1, muet.port(), snmp::V2C);
    int appels = 0;
    const auto debut = std::chrono::steady_clock::now();
    {
        FlagInterruption flag;
        // Interruption is no std::exception: it must come out as itself.
        EXPECT_THROW(lire_branches(client, racines_a_lire(), [&] { ++appels; }), Interruption);
    }
    EXPECT_EQ(appels, 0);
    // The walks stop at their next slice instead of waiting out 57 x 2 x 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(20));
}

// A small device: every root kind, sub-branches whose text order differs from their number
// order (43.2 / 43.10, 1602.1.2 / 1602.1.11), and OIDs just beside the roots that are never read.
constexpr const char* ENREGISTREMENT =
    "1.3.6.1.2.1.1.1.0|4|Canon iR-ADV C5535 essai\n"
    "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.11.2.3.9.1\n"
    "1.3.6.1.2.1.1.5.0|4|ESSAI-1\n"
    "1.3.6.1.2.1.25.3.1.0|2|9\n"
    "1.3.6.1.2.1.25.3.2.1.3.1|4|Canon iR-ADV C5535\n"
    "1.3.6.1.2.1.25.3.3.1.1|2|9\n"
    "1.3.6.1.2.1.43.2.1.0|2|2\n"
    "1.3.6.1.2.1.43.5.1.1.16.1|4|\n"
    "1.3.6.1.2.1.43.5.1.1.16.2|4|iR-ADV C5535 III\n"
    "1.3.6.1.2.1.43.5.1.1.17.1|4|2XY01234\n"
    "1.3.6.1.2.1.43.10.2.1.4.1.1|65|123456\n"
    "1.3.6.1.2.1.43.31.1.0|2|31\n"
    "1.3.6.1.2.1.43.32.1.0|2|32\n"
    "1.3.6.1.4.1.1602.1.2.1.0|2|12\n"
    "1.3.6.1.4.1.1602.1.11.1.4.1.101|65|4321\n"
    "1.3.6.1.4.1.1602.1.20.1.0|2|120\n"
    "1.3.6.1.4.1.1602.1.21.1.0|2|121\n"
    "1.3.6.1.4.1.1602.2.1.0|2|2\n"
    "1.3.6.1.4.1.1602.5.1.0|2|5\n"
    "1.3.6.1.4.1.1602.6.1.0|2|6\n";

const std::vector<std::string> BRUT_ATTENDU = {
    "1.3.6.1.2.1.1.1.0",
    "1.3.6.1.2.1.1.2.0",
    "1.3.6.1.2.1.1.5.0",
    "1.3.6.1.2.1.25.3.2.1.3.1",
    "1.3.6.1.2.1.43.2.1.0",
    "1.3.6.1.2.1.43.5.1.1.16.1",
    "1.3.6.1.2.1.43.5.1.1.16.2",
    "1.3.6.1.2.1.43.5.1.1.17.1",
    "1.3.6.1.2.1.43.10.2.1.4.1.1",
    "1.3.6.1.2.1.43.31.1.0",
    "1.3.6.1.4.1.1602.1.2.1.0",
    "1.3.6.1.4.1.1602.1.11.1.4.1.101",
    "1.3.6.1.4.1.1602.1.20.1.0",
    "1.3.6.1.4.1.1602.2.1.0",
    "1.3.6.1.4.1.1602.5.1.0",
};

class SurSimulateur : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dossier_ = new essais::DossierTemporaire;
        const auto fichier = dossier_->chemin() / "essai.snmprec";
        std::ofstream(fichier) << ENREGISTREMENT;
        simulateur_ = new essais::Simulateur(fichier, "127.0.0.73");
    }
    static void TearDownTestSuite() {
        delete simulateur_;
        delete dossier_;
    }
    static inline essais::DossierTemporaire* dossier_ = nullptr;
    static inline essais::Simulateur* simulateur_ = nullptr;
};

std::vector<std::string> oids(const Brut& b) {
    std::vector<std::string> r;
    for (const auto& [oid, v] : b) r.push_back(oid);
    return r;
}

TEST_F(SurSimulateur, LitLesRacinesDansLeurOrdreEtInterpreteLIdentite) {
    for (const std::vector<int>& versions : {std::vector<int>{1, 0}, std::vector<int>{0}}) {
        SCOPED_TRACE(versions.size() == 2 ? "v2c" : "v1");
        int appels = 0;
        bool autre_thread = false;
        const auto appelant = std::this_thread::get_id();
        const auto f = lire_machine(simulateur_->ip(), "public", 1.0, simulateur_->port(), versions, [&] {
            ++appels;
            autre_thread = autre_thread || std::this_thread::get_id() != appelant;
        });
        ASSERT_TRUE(f.repond);
        EXPECT_EQ(f.version_snmp, versions.size() == 2 ? "v2c" : "v1");
        EXPECT_EQ(appels, 57);
        EXPECT_FALSE(autre_thread);
        ASSERT_TRUE(f.brut);
        EXPECT_EQ(oids(*f.brut), BRUT_ATTENDU);
        EXPECT_TRUE(f.avertissements.empty());

        // The Canon branch outweighs the other maker's sysObjectID.
        EXPECT_EQ(f.marque, "Canon");
        EXPECT_TRUE(f.est_canon);
        EXPECT_EQ(f.sys_descr, Valeur{std::string("Canon iR-ADV C5535 essai")});
        EXPECT_EQ(f.sys_object_id, Valeur{std::string("1.3.6.1.4.1.11.2.3.9.1")});
        EXPECT_EQ(f.nom_reseau, Valeur{std::string("ESSAI-1")});
        EXPECT_EQ(f.modele, Valeur{std::string("iR-ADV C5535 III")});
        EXPECT_EQ(f.numero_serie, Valeur{std::string("2XY01234")});
        EXPECT_EQ(f.compteur_total_standard, Valeur{std::uint64_t{123456}});
    }
}

}  // namespace
}  // namespace releve::lecture
