// lire_machine and lire_branches against agents on loopback: the scriptable test agent for
// silence, lost walks, slow roots and interruptions; snmpsim serving a small recording.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commun/interruption.hpp"
#include "commun/json.hpp"
#include "lecture/detail.hpp"
#include "lecture/machine.hpp"
#include "agent/agent_test.hpp"
#include "outils/simulateur.hpp"

namespace releve::lecture {
namespace {

using essais::AgentTest;
using namespace std::chrono_literals;

TEST(LireMachine, AdresseMuetteDonneLaFicheSansReponse) {
    AgentTest agent;
    agent.modifier([](auto& c) { c.repondre_au_plus = 0; });
    int appels = 0;
    const auto f = lire_machine(agent.ip(), {.communaute = "public", .delai = 0.2, .port = agent.port(), .versions = {snmp::V2C, snmp::V1}}, [&] { ++appels; });
    EXPECT_FALSE(f.repond);
    EXPECT_EQ(f.erreur, "aucune réponse dans le délai imparti");
    EXPECT_EQ(appels, 0);
    // Two sends in v2c, two in v1, then nothing is walked.
    EXPECT_EQ(agent.nombre_requetes(), 4u);

    json::Ecrivain e(json::Forme::Ligne);
    ecrire_json(e, f);
    EXPECT_EQ(e.resultat(),
              "{\"ip\": \"127.0.0.1\", \"repond\": false, \"erreur\": \"aucune réponse dans le délai imparti\", "
              "\"non_lu\": [], \"avertissements\": []}");
}

// A printer with its identity, a counter and one supply.
void remplir_imprimante(AgentTest& agent) {
    agent.texte("1.3.6.1.2.1.1.1.0", "Imprimante laser")
        .oid("1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.2435.2.3.9.1")
        .texte("1.3.6.1.2.1.1.5.0", "BUREAU-2")
        .texte("1.3.6.1.2.1.43.5.1.1.16.1", "HL-L8360")
        .texte("1.3.6.1.2.1.43.5.1.1.17.1", "E78901234")
        .compteur32("1.3.6.1.2.1.43.10.2.1.4.1.1", 1000)
        .texte("1.3.6.1.2.1.43.11.1.1.6.1.1", "Toner noir")
        .entier("1.3.6.1.2.1.43.11.1.1.9.1.1", 50);
}

bool strictement_dans(const std::string& oid, std::string_view racine) {
    return oid.size() > racine.size() && oid.starts_with(racine) && oid[racine.size()] == '.';
}

TEST(LireMachine, RacinesIncompletesGardentCeQuiAEteLu) {
    AgentTest agent;
    remplir_imprimante(agent);
    agent.modifier([](auto& c) { c.max_liaisons_bulk = 1; });
    // Past their first value, the walks of 43.5 and 43.11 get no answer.
    agent.sur_mesure([](const essais::RequeteRecue& q) -> std::optional<std::vector<essais::Octets>> {
        if (q.type_pdu != essais::PDU_GET && !q.oids.empty() &&
            (strictement_dans(q.oids[0], "1.3.6.1.2.1.43.5") || strictement_dans(q.oids[0], "1.3.6.1.2.1.43.11"))) {
            return std::vector<essais::Octets>{};
        }
        return std::nullopt;
    });
    int appels = 0;
    const auto f = lire_machine(agent.ip(), {.communaute = "public", .delai = 0.2, .port = agent.port(), .versions = {snmp::V2C, snmp::V1}}, [&] { ++appels; });
    ASSERT_TRUE(f.repond);
    // One call per root, and one for the maker's walks (Brother has a counter map).
    EXPECT_EQ(appels, 58);
    EXPECT_EQ(f.avertissements,
              std::vector<std::string>{"Lecture incomplète de 2 branche(s) : la machine a parfois cessé de répondre."});
    ASSERT_TRUE(f.brut);
    EXPECT_NE(f.brut->trouver("1.3.6.1.2.1.43.5.1.1.16.1"), nullptr);
    EXPECT_EQ(f.brut->trouver("1.3.6.1.2.1.43.5.1.1.17.1"), nullptr);
    EXPECT_NE(f.brut->trouver("1.3.6.1.2.1.43.11.1.1.6.1.1"), nullptr);
    EXPECT_EQ(f.marque, "Brother");
    EXPECT_EQ(f.modele, Valeur{std::string("HL-L8360")});
    EXPECT_EQ(f.numero_serie, ABSENT);
    EXPECT_EQ(f.compteur_total_standard, Valeur{std::uint64_t{1000}});
    ASSERT_FALSE(f.non_lu.empty());
    EXPECT_EQ(f.non_lu[0], "Numéro de série non communiqué par la machine.");
}

TEST(LireMachine, AgentQuiNeRepondQuALOuverture) {
    AgentTest agent;
    remplir_imprimante(agent);
    agent.modifier([](auto& c) { c.repondre_au_plus = 1; });
    int appels = 0;
    const auto f = lire_machine(agent.ip(), {.communaute = "public", .delai = 0.1, .port = agent.port(), .versions = {snmp::V2C, snmp::V1}}, [&] { ++appels; });
    ASSERT_TRUE(f.repond);
    // One call per root, and one for the maker's walks (Brother has a counter map).
    EXPECT_EQ(appels, 58);
    EXPECT_EQ(f.version_snmp, "v2c");
    EXPECT_EQ(f.avertissements,
              std::vector<std::string>{"Lecture incomplète de 57 branche(s) : la machine a parfois cessé de répondre."});
    ASSERT_TRUE(f.brut);
    EXPECT_TRUE(f.brut->empty());
    // The opening's values still make the identity.
    EXPECT_EQ(f.marque, "Brother");
    EXPECT_EQ(f.modele, Valeur{std::string("Imprimante laser")});
    EXPECT_EQ(f.nom_reseau, Valeur{std::string("BUREAU-2")});
    ASSERT_GE(f.non_lu.size(), 2u);
    EXPECT_EQ(f.non_lu[0], "Numéro de série non communiqué par la machine.");
    EXPECT_EQ(f.non_lu[1], "Compteur total standard non disponible.");
}

TEST(LireMachine, UneBrancheSansFinDeGrandesValeursSArreteAuBudget) {
    // 65,000-octet values for ever: the entry limit alone let one device take gigabytes.
    AgentTest agent;
    remplir_imprimante(agent);
    agent.modifier([](auto& c) {
        c.branche_sans_fin = "1.3.6.1.2.1.43.18";
        c.taille_sans_fin = 65000;
    });
    int appels = 0;
    const auto f = lire_machine(agent.ip(), {.communaute = "public", .delai = 2.0, .port = agent.port(), .versions = {snmp::V2C, snmp::V1}}, [&] { ++appels; });
    ASSERT_TRUE(f.repond);
    EXPECT_EQ(appels, 58);
    ASSERT_EQ(f.avertissements.size(), 1u);
    EXPECT_TRUE(f.avertissements[0].starts_with("Lecture incomplète de ")) << f.avertissements[0];
    ASSERT_TRUE(f.brut);
    std::size_t octets = 0, grandes = 0;
    for (const auto& [oid, valeur] : *f.brut) {
        octets += snmp::taille_liaison(oid, valeur);
        if (oid.starts_with("1.3.6.1.2.1.43.18.")) ++grandes;
    }
    EXPECT_LE(octets, BUDGET_OCTETS_MACHINE);
    // The walk went up to the budget, not short of it.
    EXPECT_GE(octets + 65100, BUDGET_OCTETS_MACHINE);
    EXPECT_GT(grandes, 200u);
    EXPECT_EQ(f.marque, "Brother");
}

TEST(LireBranches, ResultatsPrisDansLOrdreDesRacinesPasDansCeluiDeLeurFin) {
    AgentTest agent;
    remplir_imprimante(agent);
    // The system group's walk loses its first GETBULK and so ends well after all the others.
    agent.sur_mesure([](const essais::RequeteRecue& q) -> std::optional<std::vector<essais::Octets>> {
        if (q.type_pdu == essais::PDU_GETBULK && q.oids == std::vector<std::string>{"1.3.6.1.2.1.1"}) {
            return std::vector<essais::Octets>{};
        }
        return std::nullopt;
    });
    const snmp::ClientSnmp client(agent.ip(), "public", 0.2, 1, agent.port(), snmp::V2C);
    const auto debut = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::duration> instants;
    const auto appelant = std::this_thread::get_id();
    bool autre_thread = false;
    const auto lecture = lire_branches(client, racines_a_lire(), [&] {
        instants.push_back(std::chrono::steady_clock::now() - debut);
        autre_thread = autre_thread || std::this_thread::get_id() != appelant;
    });
    ASSERT_EQ(instants.size(), 57u);
    EXPECT_FALSE(autre_thread);
    // No call before the first root is done: two unanswered sends of 0.2 s.
    EXPECT_GE(instants.front(), 400ms);
    EXPECT_EQ(lecture.incompletes, 0);
    const std::vector<std::string> attendu = {
        "1.3.6.1.2.1.1.1.0",           "1.3.6.1.2.1.1.2.0",           "1.3.6.1.2.1.1.5.0",
        "1.3.6.1.2.1.43.5.1.1.16.1",   "1.3.6.1.2.1.43.5.1.1.17.1",   "1.3.6.1.2.1.43.10.2.1.4.1.1",
        "1.3.6.1.2.1.43.11.1.1.6.1.1", "1.3.6.1.2.1.43.11.1.1.9.1.1",
    };
    std::vector<std::string> lus;
    for (const auto& [oid, v] : lecture.brut) lus.push_back(oid);
    EXPECT_EQ(lus, attendu);
}

// Readings of one run share its means: the calling thread walks too, so that however many
// machines are read, eight walks at once take seven threads and eight sockets in all.
TEST(LireBranches, LesLecturesDUneExecutionSeTiennentASesMoyens) {
    AgentTest agent;
    remplir_imprimante(agent);
    agent.modifier([](auto& c) { c.retard = 5ms; });
    const snmp::ClientSnmp client(agent.ip(), "public", 2.0, 1, agent.port(), snmp::V2C);
    MoyensLecture moyens;
    for (int machine = 0; machine < 3; ++machine) {
        int appels = 0;
        const auto lecture = lire_branches(client, racines_a_lire(), [&] { ++appels; }, {}, BUDGET_OCTETS_MACHINE,
                                           &moyens);
        EXPECT_EQ(appels, 57);
        EXPECT_EQ(lecture.brut.size(), 8u);
        EXPECT_EQ(lecture.incompletes, 0);
    }
    EXPECT_LE(moyens.ouvriers().crees(), TAILLE_POOL - 1);
    EXPECT_LE(moyens.canaux().crees(), TAILLE_POOL);
}

// A reading past its deadline: every walk still under way stops with the deadline's problem
// text, the maker's walks included, keeping what it read; the record gets the warning and a note.
TEST(LireBranches, LEcheanceArreteToutesLesMarches) {
    AgentTest agent;
    remplir_imprimante(agent);
    // An endless table in the printer branch, answered slowly.
    agent.modifier([](auto& c) {
        c.branche_sans_fin = "1.3.6.1.2.1.43.18";
        c.retard = 20ms;
    });
    const snmp::ClientSnmp client(agent.ip(), "public", 2.0, 1, agent.port(), snmp::V2C);
    // The maker's walks: the same endless table, and an empty one.
    const std::vector<std::string> constructeur{"1.3.6.1.2.1.43.18", "1.3.6.1.4.1.2435.9"};
    int appels = 0;
    const auto debut = std::chrono::steady_clock::now();
    auto lecture = lire_branches(client, racines_a_lire(), [&] { ++appels; }, constructeur, BUDGET_OCTETS_MACHINE,
                                 nullptr, debut + 3s);
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 15s);
    EXPECT_EQ(appels, 58);
    EXPECT_TRUE(lecture.hors_delai);
    EXPECT_EQ(lecture.incompletes, 1);
    ASSERT_EQ(lecture.constructeur.problemes.size(), 1u);
    EXPECT_EQ(lecture.constructeur.problemes[0].first, "1.3.6.1.2.1.43.18");
    EXPECT_EQ(lecture.constructeur.problemes[0].second, snmp::PROBLEME_ECHEANCE);
    EXPECT_FALSE(lecture.constructeur.valeurs.empty());
    EXPECT_NE(lecture.brut.trouver("1.3.6.1.2.1.43.5.1.1.16.1"), nullptr);

    FicheMachine fiche;
    fiche.ip = agent.ip();
    fiche.repond = true;
    fiche.version_snmp = "v2c";
    detail::completer_fiche(fiche, client.lire(snmp::oids_identite()), std::move(lecture));
    EXPECT_EQ(fiche.avertissements,
              std::vector<std::string>{"Lecture incomplète de 1 branche(s) : la machine a parfois cessé de répondre."});
    ASSERT_FALSE(fiche.non_lu.empty());
    EXPECT_EQ(fiche.non_lu.back(), "Lecture arrêtée au bout de 300 s (durée maximale pour une machine) : des valeurs manquent.");
}

// Clears the process-wide interruption flag whatever happens.
struct FlagInterruption {
    FlagInterruption() { demander_interruption(); }
    ~FlagInterruption() { annuler_interruption(); }
};

TEST(LireBranches, UneInterruptionTraverseLePoolUneFoisSesThreadsFinis) {
    AgentTest agent;
    agent.modifier([](auto& c) { c.repondre_au_plus = 0; });
    const snmp::ClientSnmp client(agent.ip(), "public", 5.0, 1, agent.port(), snmp::V2C);
    int appels = 0;
    const auto debut = std::chrono::steady_clock::now();
    {
        FlagInterruption flag;
        // Interruption is no std::exception: it must come out as itself.
        EXPECT_THROW(lire_branches(client, racines_a_lire(), [&] { ++appels; }), Interruption);
    }
    EXPECT_EQ(appels, 0);
    // The walks stop at their next slice instead of waiting out 57 x 2 x 5 s...
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 20s);
    // ...walks not started are dropped, and none is still running once the call is left.
    const auto envoyees = agent.nombre_requetes();
    EXPECT_LT(envoyees, 57u);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(agent.nombre_requetes(), envoyees);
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
    for (const std::vector<snmp::VersionSnmp>& versions : {std::vector{snmp::V2C, snmp::V1}, std::vector{snmp::V1}}) {
        SCOPED_TRACE(versions.size() == 2 ? "v2c" : "v1");
        int appels = 0;
        bool autre_thread = false;
        const auto appelant = std::this_thread::get_id();
        const auto f = lire_machine(simulateur_->ip(), {.communaute = "public", .delai = 1.0, .port = simulateur_->port(), .versions = versions}, [&] {
            ++appels;
            autre_thread = autre_thread || std::this_thread::get_id() != appelant;
        });
        ASSERT_TRUE(f.repond);
        EXPECT_EQ(f.version_snmp, versions.size() == 2 ? "v2c" : "v1");
        EXPECT_EQ(appels, 58);  // 57 roots, then the maker's walks (HP)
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
