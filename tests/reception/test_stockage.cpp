// The store on a real SQLite file and on a real PostgreSQL server started for these tests, the
// same cases for both: schema versions, tokens, one document stored once per customer, and every
// absent meter kept as NULL.
#include <gtest/gtest.h>

#include "ingestion/document_recu.hpp"
#include "reception/outils_reception.hpp"
#include "reception/serveur_postgres.hpp"
#include "stockage/migrations.hpp"

using namespace nubro;
using namespace nubro::essais;
using stockage::Champ;

namespace {

// The same tests run once on each engine named by the parameter, and every test starts from a
// freshly migrated store: a new database on a shared PostgreSQL server, or a folder inside the
// test's own temporary directory for SQLite.
class Stockage : public ::testing::TestWithParam<std::string> {
protected:
    // Dropping the shared server once, after the last test of the suite, stops it.
    static void TearDownTestSuite() { postgres_.reset(); }
    void SetUp() override {
        if (GetParam() == "postgresql") {
            // The server is started only when the first postgresql case runs, so running just the
            // sqlite cases never starts one.
            if (!postgres_) postgres_ = std::make_unique<ServeurPostgres>();
            depot_ = stockage::ouvrir_depot(postgres_->nouvelle_base());
        } else {
            depot_ = stockage::ouvrir_depot((dossier_.chemin() / "donnees").string());
        }
        depot_->migrer();
    }

    // Serialises the document, parses that text with default settings, and stores the parsed form
    // together with the raw text, checking the outcome; the client id is returned so calls can be
    // chained.
    std::int64_t enregistrer(std::int64_t client, const Json& d, stockage::Enregistrement attendu) {
        const auto corps = texte(d);
        EXPECT_EQ(depot_->enregistrer(client, ingestion::analyser_document(corps, {}), corps), attendu);
        return client;
    }

    // Runs raw SQL with $n placeholders on a connection borrowed from the store, so tests can
    // inspect tables the store's API does not expose.
    std::vector<stockage::Ligne> requete(const std::string& sql, const std::vector<Champ>& p = {}) {
        return depot_->avec_connexion([&](stockage::Connexion& c) { return c.requete(sql, p); });
    }

    static inline std::unique_ptr<ServeurPostgres> postgres_;
    releve::essais::DossierTemporaire dossier_;
    std::unique_ptr<stockage::Depot> depot_;
};

// Uses the engine name as the test suffix, giving names such as …/sqlite and …/postgresql.
INSTANTIATE_TEST_SUITE_P(Moteurs, Stockage, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

TEST_P(Stockage, LesMigrationsSontNumeroteesEtAppliqueesUneFois) {
    // The number is taken from the SQLite list, and the PostgreSQL list must end at the same
    // number, so the two schemas stay in step.
    const auto derniere = stockage::migrations_sqlite().back().numero;
    EXPECT_EQ(depot_->avec_connexion([](stockage::Connexion& c) { return std::string(c.moteur()); }), GetParam());
    EXPECT_EQ(depot_->version_schema(), derniere);
    EXPECT_EQ(stockage::migrations_postgres().back().numero, derniere);
    // A second start finds everything done.
    EXPECT_EQ(depot_->migrer(), derniere);
    // schema_version holds one row per applied migration, so this count equals the last number
    // only if numbering starts at 1 without gaps and the second migrer added nothing.
    EXPECT_EQ(requete("SELECT COUNT(*) FROM schema_version")[0][0], Champ{std::int64_t{derniere}});
    // A database from a newer program is not run on.
    requete("INSERT INTO schema_version (version, applique_le) VALUES ($1, 'plus tard')", {std::int64_t{derniere + 1}});
    EXPECT_THROW(depot_->migrer(), stockage::ErreurBase);
}

TEST_P(Stockage, UnJetonNEstGardeQueHacheEtSeRevoque) {
    const auto a = depot_->creer_client("Atelier Dupont");
    const auto b = depot_->creer_client("Garage Martin");
    // The probes below are a token of the right length with wrong content, one a character short,
    // one with a character added, and an empty one.
    EXPECT_TRUE(stockage::forme_de_jeton(a.jeton)) << a.jeton;
    EXPECT_NE(a.jeton, b.jeton);
    // Customer names are unique, and a duplicate throws ErreurBase.
    EXPECT_THROW(depot_->creer_client("Atelier Dupont"), stockage::ErreurBase);

    EXPECT_EQ(depot_->client_du_jeton(a.jeton), a.id);
    EXPECT_EQ(depot_->client_du_jeton(b.jeton), b.id);
    for (const std::string& autre : {std::string(48, '0'), a.jeton.substr(0, 47), a.jeton + "0", std::string()})
        EXPECT_EQ(depot_->client_du_jeton(autre), std::nullopt) << autre;
    // Upper case is another text: the token is exactly what was handed out.
    std::string majuscules = a.jeton;
    for (auto& c : majuscules) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The check only applies when the token contains letters; otherwise upper-casing changes
    // nothing and the lookup would rightly succeed.
    if (majuscules != a.jeton) {
        EXPECT_EQ(depot_->client_du_jeton(majuscules), std::nullopt);
    }

    // Nothing in the database holds the token itself.
    for (const auto& l : requete("SELECT empreinte FROM jetons"))
        EXPECT_EQ(std::get<stockage::Octets>(l[0]).size(), 32u);
    // Even with the fingerprint cast to text, no row contains the token's characters.
    EXPECT_EQ(requete("SELECT COUNT(*) FROM jetons WHERE CAST(empreinte AS TEXT) LIKE $1", {"%" + a.jeton + "%"})[0][0],
              Champ{std::int64_t{0}});

    // Revoking works by name, returns whether the name was known, and leaves other customers'
    // tokens working.
    EXPECT_TRUE(depot_->revoquer("Atelier Dupont"));
    EXPECT_EQ(depot_->client_du_jeton(a.jeton), std::nullopt);
    EXPECT_EQ(depot_->client_du_jeton(b.jeton), b.id);
    EXPECT_FALSE(depot_->revoquer("Inconnu"));

    // Renewing gives the customer a working token again, while the revoked one stays refused.
    const auto nouveau = depot_->renouveler_jeton("Atelier Dupont");
    ASSERT_TRUE(nouveau);
    EXPECT_EQ(depot_->client_du_jeton(*nouveau), a.id);
    EXPECT_EQ(depot_->client_du_jeton(a.jeton), std::nullopt);
    const auto clients = depot_->lister_clients();
    // Both customers are still listed after the revocation and the renewal.
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_TRUE(clients[0].jeton_actif);
}

TEST_P(Stockage, UnDocumentEstGardeUneFoisParClient) {
    const auto a = depot_->creer_client("A").id;
    const auto b = depot_->creer_client("B").id;
    const auto d = document("9d6c0c1e-1f3a-4b7e-8c2d-0e5f6a7b8c9d", {machine("127.0.66.31", "A1B2", 5000)});

    // The same document twice from A is stored once: the second call reports deja_recu.
    enregistrer(a, d, stockage::Enregistrement::nouveau);
    enregistrer(a, d, stockage::Enregistrement::deja_recu);
    // The same identifiant from another customer is that customer's own document.
    enregistrer(b, d, stockage::Enregistrement::nouveau);

    EXPECT_EQ(requete("SELECT COUNT(*) FROM documents WHERE client_id = $1", {a})[0][0], Champ{std::int64_t{1}});
    // Two readings and two machines: machine rows belong to a customer, so A's and B's identical
    // machine are kept apart.
    EXPECT_EQ(requete("SELECT COUNT(*) FROM releves")[0][0], Champ{std::int64_t{2}});
    EXPECT_EQ(requete("SELECT COUNT(*) FROM machines")[0][0], Champ{std::int64_t{2}});
    // Kept byte for byte.
    EXPECT_EQ(depot_->document_brut(a, d["identifiant"]), texte(d));

    // The same machine at another address, a month later: one machine, two readings.
    auto plus_tard = document("autre", {machine("127.0.66.99", "A1B2", 6000)});
    plus_tard["date"] = "2027-01-14_080000";
    enregistrer(a, plus_tard, stockage::Enregistrement::nouveau);
    const auto l = requete("SELECT r.releve_le, r.total, r.ip, m.ip FROM releves r JOIN machines m ON m.id = r.machine_id"
                           " WHERE m.client_id = $1 ORDER BY r.releve_le", {a});
    ASSERT_EQ(l.size(), 2u);
    // The reading time is stored as "YYYY-MM-DD HH:MM:SS", and ordering by it puts the first
    // document's reading first.
    EXPECT_EQ(l[0][0], Champ{std::string("2026-12-14 19:30:05")});
    EXPECT_EQ(l[1][1], Champ{std::int64_t{6000}});
    // Both rows join the single machine, whose address is now the later one, while each reading
    // keeps its own r.ip.
    EXPECT_EQ(l[1][3], Champ{std::string("127.0.66.99")});
}

TEST_P(Stockage, CeQueLeDocumentLaisseNulResteNul) {
    const auto a = depot_->creer_client("A").id;
    auto sans = machine("127.0.66.31", "", 0);
    sans["compteur_total_standard"] = nullptr;
    sans["numero_serie"] = nullptr;
    sans["compteurs_constructeur"]["totaux"] = Json::parse(R"({"total": null, "noir_et_blanc": null, "couleur": 7,
        "grand_format_noir_et_blanc": 3, "grand_format_couleur": null})");
    sans["encres"][0]["pourcent"] = nullptr;
    // A negative level is stored as sent, not treated as absent.
    sans["encres"][0]["niveau"] = -3;
    // A counter past 64 bits signed: no column holds it, so no value rather than a wrong one.
    auto enorme = machine("127.0.66.32", "Z9", 1);
    // 18446744073709551615 exceeds the signed 64-bit maximum of 9223372036854775807, so the total
    // must be stored as NULL (row 1 below).
    enorme["compteur_total_standard"] = 18446744073709551615ULL;
    auto canon = machine("127.0.66.33", "C1", 100);
    canon["totaux_calcules"] = Json::parse(R"({"recettes_applicables": [], "recette_retenue":
        {"recette": "B", "formule": "", "total_nb": 60, "total_couleur": 40}, "avertissement": null})");
    enregistrer(a, document("n", {sans, enorme, canon}), stockage::Enregistrement::nouveau);

    // Ordering the addresses .31, .32 and .33 as text gives, in order, the machine with nulls, the
    // huge counter and the Canon.
    const auto l = requete("SELECT r.total, r.noir_et_blanc, r.couleur, r.grand_format, r.constructeur_total,"
                           " r.canon_noir_et_blanc, m.cle, r.ip FROM releves r JOIN machines m ON m.id = r.machine_id"
                           " ORDER BY r.ip");
    ASSERT_EQ(l.size(), 3u);
    // A default-constructed Champ is the NULL that the store returns for absent values.
    const Champ nul{};
    EXPECT_EQ(l[0][0], nul);
    EXPECT_EQ(l[0][1], nul);
    EXPECT_EQ(l[0][2], Champ{std::int64_t{7}});
    EXPECT_EQ(l[0][3], Champ{std::int64_t{3}});
    EXPECT_EQ(l[0][4], nul);
    EXPECT_EQ(l[0][5], nul);
    // No serial number: model and address name the machine.
    EXPECT_EQ(l[0][6], Champ{std::string("modele\x1f" "bizhub C250i\x1f" "127.0.66.31")});
    EXPECT_EQ(l[1][0], nul);
    // Canon's retained recipe is the N&B and colour of its row.
    EXPECT_EQ(l[2][1], Champ{std::int64_t{60}});
    EXPECT_EQ(l[2][2], Champ{std::int64_t{40}});
    EXPECT_EQ(l[2][5], Champ{std::int64_t{60}});

    // The lowest releve_id is expected to be the reading of the machine with nulls, whose first
    // ink had its percentage nulled and its level set to -3.
    const auto n = requete("SELECT pourcent, niveau, capacite, couleur FROM niveaux ORDER BY releve_id LIMIT 1");
    EXPECT_EQ(n[0][0], nul);
    EXPECT_EQ(n[0][1], Champ{std::int64_t{-3}});
    EXPECT_EQ(n[0][3], Champ{std::string("noir")});
}

TEST_P(Stockage, UneMachineQuiNeRepondPasOuNEstPasUneImprimanteNEstPasGardee) {
    const auto a = depot_->creer_client("A").id;
    const auto muette = Json::parse(R"({"ip": "127.0.66.40", "repond": false, "erreur": "pas de réponse",
                                       "non_lu": [], "avertissements": []})");
    const auto routeur = Json::parse(R"({"ip": "127.0.66.41", "repond": true, "erreur": null, "non_lu": [],
        "avertissements": [], "version_snmp": "v2c", "marque": null, "est_canon": false, "sys_descr": "RouterOS",
        "sys_object_id": "1.3.6.1.4.1.14988.1", "nom_reseau": "routeur", "modele": null, "numero_serie": null,
        "compteur_total_standard": null, "encres": [], "bacs_recuperateurs": [], "autres_consommables": []})");
    enregistrer(a, document("m", {muette, routeur, machine("127.0.66.42", "S", 9)}), stockage::Enregistrement::nouveau);
    // Only the real printer's reading is kept: the machine that did not answer and the router
    // leave no row.
    EXPECT_EQ(requete("SELECT ip FROM releves"), (std::vector<stockage::Ligne>{{Champ{std::string("127.0.66.42")}}}));
}

}  // namespace
