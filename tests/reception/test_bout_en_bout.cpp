// The sending programs against the real service: the console's client mode and its unattended
// run (with its outbox) upload over HTTPS, with the test authority, into nubro_reception started
// from this build; and a service killed with SIGKILL under load loses nothing it acknowledged.
// The client mode sweeps ranges, so this binary runs only in a network namespace of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "envoi/envoi.hpp"
#include "envoi/serveur_essai.hpp"
#include "modes/test_client_isolement.hpp"
#include "reception/outils_reception.hpp"
#include "reception/service_reception.hpp"

using namespace nubro;
using namespace nubro::essais;
using namespace std::chrono_literals;
using stockage::Champ;

namespace {

// Every simulator listens on this port at its own 127.0.66.x address, and the console is given the
// same port with --port.
constexpr int PORT_SNMP = 16161;

class BoutEnBout : public ::testing::Test {
protected:
    // One authority and one server certificate serve the whole suite; they are made before the
    // first test and deleted after the last.
    static void SetUpTestSuite() { certificats_ = new essai::Certificats(); }
    static void TearDownTestSuite() {
        delete certificats_;
        certificats_ = nullptr;
    }
    // Each test runs its own copy of the binary in programme/, so the config_envoi written by
    // creer_client and the authority's certificate, copied under FICHIER_RACINES, sit beside it;
    // owner_all makes the copy executable.
    void SetUp() override {
        fs::create_directories(programme_dossier());
        fs::copy_file(releve::essais::binaire(), programme(), fs::copy_options::overwrite_existing);
        fs::permissions(programme(), fs::perms::owner_all);
        fs::copy_file(certificats_->ac(), programme_dossier() / releve::envoi::FICHIER_RACINES);
    }

    fs::path programme_dossier() const { return dossier_.chemin() / "programme"; }
    fs::path programme() const { return programme_dossier() / "releve_snmp"; }
    fs::path config() const { return programme_dossier() / releve::envoi::FICHIER_CONFIG; }
    fs::path donnees() const { return dossier_.chemin() / "donnees"; }
    fs::path journal() const { return dossier_.chemin() / "service.log"; }
    // This is where the unattended run leaves unsent documents when XDG_STATE_HOME points to etat.
    fs::path boite() const { return dossier_.chemin() / "etat" / "nubro" / "a_envoyer"; }
    std::vector<std::string> https() const {
        return {"--certificat", (certificats_->dossier() / "serveur.pem").string(), "--cle",
                (certificats_->dossier() / "serveur.key").string()};
    }

    // The administrative command, as NUBRO runs it: the customer's token, and its
    // config_envoi.json written beside the console tool.
    std::string creer_client(const std::string& nom, const std::string& url) const {
        // The token is read as the 48 hex digits after "jeton " on standard output; when they are
        // absent the test fails and an empty token is returned.
        const auto r = releve::essais::lancer(NUBRO_BINAIRE_RECEPTION, {"--donnees", donnees().string(), "--creer-client",
                                                                        nom, "--url", url, "--config", config().string()});
        EXPECT_EQ(r.statut, 0) << r.sortie << r.erreurs;
        const std::regex jeton(R"(jeton ([0-9a-f]{48})\n)");
        std::smatch m;
        if (!std::regex_search(r.sortie, m, jeton)) {
            ADD_FAILURE() << r.sortie;
            return {};
        }
        return m[1];
    }

    std::vector<stockage::Ligne> requete(const std::string& sql, const std::vector<Champ>& p = {}) const {
        // Each query opens a fresh store on the service's data folder.
        auto depot = stockage::ouvrir_depot(donnees().string(), 1);
        return depot->avec_connexion([&](stockage::Connexion& c) { return c.requete(sql, p); });
    }

    // Every stored reading matches the raw document it came from: same machines, same totals,
    // a null total staying NULL.
    void verifier_releves_contre_documents() const {
        // Only machines that answered and carry brut are expected as rows, keyed by ip, and a null
        // total is expected as an empty Champ; comparing whole maps catches missing and extra rows
        // alike.
        auto depot = stockage::ouvrir_depot(donnees().string(), 1);
        const auto documents = requete("SELECT id, client_id, identifiant FROM documents");
        for (const auto& d : documents) {
            const auto brut = depot->document_brut(*stockage::entier_de(d[1]), *stockage::texte_de(d[2]));
            ASSERT_TRUE(brut);
            std::map<std::string, Champ> attendus;
            const auto lu = Json::parse(*brut);
            for (const auto& m : lu["machines"]) {
                if (!m.value("repond", false) || !m.contains("brut")) continue;
                const auto& t = m["compteur_total_standard"];
                attendus[m["ip"]] = t.is_null() ? Champ{} : Champ{t.get<std::int64_t>()};
            }
            std::map<std::string, Champ> gardes;
            for (const auto& l : requete("SELECT ip, total FROM releves WHERE document_id = $1", {d[0]}))
                gardes[*stockage::texte_de(l[0])] = l[1];
            EXPECT_EQ(gardes, attendus) << *brut;
        }
    }

    // Shared by every test of the suite; set only between SetUpTestSuite and TearDownTestSuite.
    static inline essai::Certificats* certificats_ = nullptr;
    releve::essais::DossierTemporaire dossier_;
};

TEST_F(BoutEnBout, LeModeClientEnvoieAuServiceEnHttps) {
    // Three agents answer at .31 to .33, while the swept range runs from .30 to .34, so two of its
    // addresses answer nothing.
    releve::essais::Simulateur canon(releve::essais::donnees("canon_couleur.snmprec"), "127.0.66.31", PORT_SNMP);
    releve::essais::Simulateur konica(releve::essais::donnees("copieur_konica.snmprec"), "127.0.66.32", PORT_SNMP);
    releve::essais::Simulateur routeur(releve::essais::donnees("routeur.snmprec"), "127.0.66.33", PORT_SNMP);
    // https() makes the service serve TLS; with the default ecoute it picks a free port, and url()
    // is taken from its log.
    ServiceReception service(donnees(), journal(), https());
    const auto jeton = creer_client("Société Électrique", service.url());
    // The customer's configuration: for its owner's eyes only.
    EXPECT_EQ(fs::status(config()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const auto lue = Json::parse(lire_tout(config()));
    EXPECT_EQ(lue["URL_RECEPTION"], service.url());
    EXPECT_EQ(lue["JETON"], jeton);
    EXPECT_EQ(lue["SOCIETE"], "Société Électrique");

    // Standard input answers the console's questions: the company first, then the range.
    const auto r = releve::essais::lancer(programme().string(),
                                          {"--port", std::to_string(PORT_SNMP), "--dossier", (dossier_.chemin() / "s").string()},
                                          "Société Électrique\n127.0.66.30-127.0.66.34\n");

    ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    EXPECT_NE(r.sortie.find("Terminé : 2 copieur(s) lu(s), résultat transmis à NUBRO. Merci !"), std::string::npos)
        << r.sortie;
    // One sweep gives one document.
    EXPECT_EQ(requete("SELECT COUNT(*) FROM documents")[0][0], Champ{std::int64_t{1}});
    // The two copiers, not the router.
    EXPECT_EQ(requete("SELECT COUNT(*) FROM releves")[0][0], Champ{std::int64_t{2}});
    EXPECT_EQ(requete("SELECT societe FROM documents")[0][0], Champ{std::string("Société Électrique")});
    verifier_releves_contre_documents();
    // The token must never be written to the service's log.
    EXPECT_EQ(service.journal().find(jeton), std::string::npos);
}

TEST_F(BoutEnBout, LeReleveAutomatiqueVideSaBoiteDEnvoiDansLeService) {
    releve::essais::Simulateur canon(releve::essais::donnees("canon_couleur.snmprec"), "127.0.66.31", PORT_SNMP);
    // The port is chosen before the service exists, so the URL can go into the configuration while
    // the service is still down.
    const int port = essai::port_libre();
    const std::string ecoute = "127.0.0.1:" + std::to_string(port);
    creer_client("Atelier Dupont", "https://" + ecoute + "/api/releve");
    auto configuration = Json::parse(lire_tout(config()));
    // The ranges are narrowed to the one simulator's address.
    configuration["PLAGES"] = Json::array({"127.0.66.31"});
    fs::remove(config());
    essai::ecrire(config(), configuration.dump());

    // HOME and XDG_STATE_HOME point into the test folder, which keeps the outbox and any other
    // state out of the user's own folders.
    const auto lancer = [&] {
        return releve::essais::lancer(programme().string(),
                                      {"--automatique", "--port", std::to_string(PORT_SNMP), "--delai", "0.5"}, "",
                                      false, {{"XDG_STATE_HOME", (dossier_.chemin() / "etat").string()},
                                              {"HOME", (dossier_.chemin() / "maison").string()}});
    };
    const auto en_attente = [&] {
        std::vector<fs::path> r;
        if (fs::exists(boite()))
            for (const auto& e : fs::directory_iterator(boite())) r.push_back(e.path());
        return r;
    };

    // The service is down: the document waits in the outbox.
    auto r = lancer();
    // With the service down, the run still exits with 0 and leaves one document waiting.
    ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    ASSERT_EQ(en_attente().size(), 1u);
    // Its text is kept so it can be put back in the outbox later.
    const auto garde = lire_tout(en_attente()[0]);

    {
        ServiceReception service(donnees(), journal(), https(), ecoute);
        r = lancer();
        ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
        EXPECT_TRUE(en_attente().empty());
        // Two documents: the one that waited and this run's new reading.
        EXPECT_EQ(requete("SELECT COUNT(*) FROM documents")[0][0], Champ{std::int64_t{2}});

        // A document sent again (an outbox restored from a backup): accepted, stored once.
        fs::create_directories(boite());
        essai::ecrire(boite() / "releve_2026-01-01_000000.json", garde);
        r = lancer();
        ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
        EXPECT_TRUE(en_attente().empty());
    }
    // Three in all: the third run sent its new reading and the restored copy, which was accepted
    // but not stored a second time.
    EXPECT_EQ(requete("SELECT COUNT(*) FROM documents")[0][0], Champ{std::int64_t{3}});
    EXPECT_EQ(requete("SELECT COUNT(*) FROM documents WHERE identifiant = $1",
                      {Json::parse(garde)["identifiant"].get<std::string>()})[0][0],
              Champ{std::int64_t{1}});
    verifier_releves_contre_documents();
}

TEST_F(BoutEnBout, UnArretBrutalNePerdRienDeCeQuiAEteAccepte) {
    // The token comes straight from the store, without the administrative command.
    const auto jeton = [&] {
        auto depot = stockage::ouvrir_depot(donnees().string(), 1);
        depot->migrer();
        return depot->creer_client("Atelier Dupont").jeton;
    }();
    const auto corps_de = [](const std::string& identifiant) {
        std::vector<Json> machines;
        for (int i = 0; i < 10; ++i) machines.push_back(machine("127.0.66." + std::to_string(i + 1), "S" + std::to_string(i), 1000 + i));
        return texte(document(identifiant, std::move(machines)));
    };

    // An id joins envoyes before its post, so a request cut midway is still counted and sent again
    // later; acceptes takes only 2xx answers.
    std::set<std::string> acceptes, envoyes;
    std::mutex verrou;
    {
        ServiceReception service(donnees(), journal());
        std::atomic<bool> fin{false};
        std::vector<std::thread> envois;
        for (int t = 0; t < 8; ++t) {
            envois.emplace_back([&, t] {
                for (int n = 0; !fin; ++n) {
                    const auto id = "e" + std::to_string(t) + "-" + std::to_string(n);
                    {
                        std::lock_guard g(verrou);
                        envoyes.insert(id);
                    }
                    const auto r = poster(service.url(), corps_de(id), entetes_json(jeton));
                    // A status of 0 means no answer, and the thread ends there.
                    if (r.statut == 0) return;  // the service is gone
                    std::lock_guard g(verrou);
                    if (r.statut >= 200 && r.statut <= 299) acceptes.insert(id);
                }
            });
        }
        // The load runs for 1.5 s before SIGKILL; fin is set only after the kill, so no thread
        // stops of its own accord before it.
        std::this_thread::sleep_for(1500ms);
        service.arreter(SIGKILL);
        fin = true;
        for (auto& e : envois) e.join();
    }
    // More than 8 accepted documents shows the service really was under load.
    ASSERT_GT(acceptes.size(), 8u);

    // SQLite's own consistency check of the file the killed service left behind.
    EXPECT_EQ(requete("PRAGMA integrity_check")[0][0], Champ{std::string("ok")});
    for (const auto& id : acceptes) {
        const auto l = requete("SELECT COUNT(*) FROM releves r JOIN documents d ON d.id = r.document_id"
                               " WHERE d.identifiant = $1", {id});
        // Each acknowledged document holds all ten of its readings, so none is half stored.
        EXPECT_EQ(l[0][0], Champ{std::int64_t{10}}) << id;
    }
    // Everything sent again after the restart, as the outboxes would: each document once.
    ServiceReception service(donnees(), journal());
    // The service is restarted on the same folder and log; its constructor looks only at what this
    // run adds to the log.
    for (const auto& id : envoyes) {
        const auto r = poster(service.url(), corps_de(id), entetes_json(jeton));
        // One cut between its commit and its answer is stored and not known to its sender.
        if (acceptes.count(id)) {
            // An acknowledged document must be answered with 200 as already stored; any other may
            // get 201 when stored now, or 200 when it was committed before the cut.
            EXPECT_EQ(r.statut, 200) << id;
        } else {
            EXPECT_TRUE(r.statut == 200 || r.statut == 201) << id << " " << r.statut;
        }
    }
    // Each sent id is stored exactly once, with ten readings each: 50 ids give 50 documents and
    // 500 readings.
    EXPECT_EQ(requete("SELECT COUNT(*) FROM documents")[0][0], Champ{static_cast<std::int64_t>(envoyes.size())});
    EXPECT_EQ(requete("SELECT COUNT(*) FROM releves")[0][0], Champ{static_cast<std::int64_t>(10 * envoyes.size())});
}

}  // namespace
