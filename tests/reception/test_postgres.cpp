// Several service instances on one PostgreSQL database, as a dealer who outgrew one machine runs
// them: each document is stored exactly once whichever instance receives it, however often; and
// a database that goes away makes senders come back later instead of losing anything.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "reception/outils_reception.hpp"
#include "reception/serveur_postgres.hpp"
#include "reception/service_reception.hpp"
#include "stockage/migrations.hpp"

using namespace nubro;
using namespace nubro::essais;
using namespace std::chrono_literals;
using stockage::Champ;

namespace {

class Postgres : public ::testing::Test {
protected:
    static void SetUpTestSuite() { serveur_ = new ServeurPostgres(); }
    static void TearDownTestSuite() {
        delete serveur_;
        serveur_ = nullptr;
    }
    void SetUp() override {
        base_ = serveur_->nouvelle_base();
        auto depot = stockage::ouvrir_depot(base_, 1);
        depot->migrer();
        jeton_ = depot->creer_client("Atelier Dupont").jeton;
    }
    std::int64_t compte(const std::string& table) const {
        auto depot = stockage::ouvrir_depot(base_, 1);
        return *stockage::entier_de(depot->avec_connexion(
            [&](stockage::Connexion& c) { return c.requete("SELECT COUNT(*) FROM " + table).at(0).at(0); }));
    }
    static std::string corps(int n) {
        std::vector<Json> machines;
        for (int i = 0; i < 10; ++i)
            machines.push_back(machine("127.0.66." + std::to_string(i + 1), "S" + std::to_string(i), 1000 * n + i));
        return texte(document("doc-" + std::to_string(n), std::move(machines)));
    }

    static inline ServeurPostgres* serveur_ = nullptr;
    releve::essais::DossierTemporaire dossier_;
    std::string base_;
    std::string jeton_;
};

TEST_F(Postgres, DeuxInstancesGardentChaqueDocumentUneSeuleFois) {
    ServiceReception une(base_, dossier_.chemin() / "une.log");
    ServiceReception autre(base_, dossier_.chemin() / "autre.log");
    constexpr int DOCUMENTS = 60;
    std::atomic<int> acceptes{0}, refus{0};
    // Each document goes to both instances at the same moment, twice: four senders racing.
    std::vector<std::thread> envois;
    for (int t = 0; t < 4; ++t) {
        envois.emplace_back([&, t] {
            const auto& url = (t % 2 == 0 ? une : autre).url();
            for (int n = 0; n < DOCUMENTS; ++n) {
                const auto r = poster(url, corps(n), entetes_json(jeton_));
                (r.statut == 200 || r.statut == 201 ? acceptes : refus)++;
            }
        });
    }
    for (auto& e : envois) e.join();

    EXPECT_EQ(acceptes, 4 * DOCUMENTS);
    EXPECT_EQ(refus, 0);
    EXPECT_EQ(compte("documents"), DOCUMENTS);
    EXPECT_EQ(compte("releves"), 10 * DOCUMENTS);
    EXPECT_EQ(compte("machines"), 10);
    // Both instances did some of the storing.
    for (const auto* s : {&une, &autre}) EXPECT_NE(s->journal().find(" reçu, 10 machine(s)"), std::string::npos);
}

TEST_F(Postgres, UneBaseQuiSArreteFaitRevenirPlusTard) {
    ServiceReception service(base_, dossier_.chemin() / "service.log");
    ASSERT_EQ(poster(service.url(), corps(1), entetes_json(jeton_)).statut, 201);

    serveur_->arreter();
    const auto absente = poster(service.url(), corps(2), entetes_json(jeton_));
    serveur_->demarrer();
    EXPECT_EQ(absente.statut, 503) << absente.corps;
    EXPECT_EQ(absente.entetes.count("retry-after"), 1u);

    // Back: the connections lost with it are opened again.
    const auto revenue = poster(service.url(), corps(2), entetes_json(jeton_));
    EXPECT_EQ(revenue.statut, 201) << revenue.corps;
    EXPECT_EQ(compte("documents"), 2);
}

TEST_F(Postgres, LesMigrationsSontFaitesUneFoisParPlusieursInstances) {
    const auto base = serveur_->nouvelle_base();
    // Instances starting together on an empty database: one migrates, the others wait for it.
    std::vector<std::thread> demarrages;
    std::atomic<int> echecs{0};
    for (int i = 0; i < 4; ++i)
        demarrages.emplace_back([&] {
            try {
                stockage::ouvrir_depot(base, 1)->migrer();
            } catch (const std::exception&) {
                ++echecs;
            }
        });
    for (auto& d : demarrages) d.join();
    EXPECT_EQ(echecs, 0);
    auto depot = stockage::ouvrir_depot(base, 1);
    EXPECT_EQ(depot->avec_connexion([](stockage::Connexion& c) {
        return c.requete("SELECT COUNT(*) FROM schema_version").at(0).at(0);
    }), Champ{static_cast<std::int64_t>(stockage::migrations_postgres().size())});
}

}  // namespace
