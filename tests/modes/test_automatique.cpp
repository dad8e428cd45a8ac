// The unattended run through the console binary, as the scheduler starts it: standard input
// closed, simulated devices, the loopback HTTPS reception service and, for some, a loopback
// CONNECT proxy. Like the client mode's tests, this binary runs in a network namespace of its
// own (test_client_isolement.hpp). Each run uses a copy of the console tool in a folder of its
// own, with the test's sending configuration and root certificates beside it, and a data folder
// of its own (XDG_STATE_HOME).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <regex>

#include "envoi/envoi.hpp"
#include "envoi/serveur_essai.hpp"
#include "modes/test_client_isolement.hpp"
#include "outils/simulateur.hpp"

using namespace releve;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Port the simulated devices and the net-snmp agent listen on; every run is given it with --port
// so the tool queries them there.
constexpr int PORT = 16161;
// Token written into each configuration; the tests search the log and the proxy's traffic for it
// to show it never appears there.
const std::string JETON = "5e0c1f0d9a7b4c2e8f6a1b3d5c7e9f0a2b4c6d8e0f1a3b5c";
const std::string VIDE = "127.0.66.40/32";  // a range where nothing answers: quick runs

// Splits at each '\n' into lines without the '\n'; text after the last '\n' is dropped, so a log
// ending with one newline gives one element and an empty file gives none.
std::vector<std::string> lignes(const std::string& texte) {
    std::vector<std::string> r;
    std::size_t debut = 0;
    for (auto fin = texte.find('\n'); fin != std::string::npos; fin = texte.find('\n', debut)) {
        r.push_back(texte.substr(debut, fin - debut));
        debut = fin + 1;
    }
    return r;
}

// Today's local date as YYYY-MM-DD, the date part of outbox names such as
// releve_<date>_000000.json; the 10 characters plus the terminator fit in tampon.
std::string aujourd_hui() {
    const auto t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char tampon[16];
    std::strftime(tampon, sizeof tampon, "%Y-%m-%d", &local);
    return tampon;
}

// Each test runs the console tool as a child process from its own temporary folder, so the
// configuration, root certificates, data folder and home it sees belong to that test alone.
class Automatique : public ::testing::Test {
protected:
    // Proxy variables and the sending URL and token variables are removed from this process's
    // environment so a run sees only what a test passes in env; the certificate set is made once
    // and shared by the suite's tests.
    static void SetUpTestSuite() {
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
                              envoi::VARIABLE_URL, envoi::VARIABLE_JETON})
            ::unsetenv(v);
        certificats_ = new essai::Certificats();
    }
    static void TearDownTestSuite() {
        delete certificats_;
        certificats_ = nullptr;
    }
    void SetUp() override {
        fs::create_directories(programme_dossier());
        // A fresh copy per test, given owner_all so it can be executed, with the test authority's
        // root certificate beside it under the name the tool looks for.
        fs::copy_file(essais::binaire(), programme(), fs::copy_options::overwrite_existing);
        fs::permissions(programme(), fs::perms::owner_all);
        fs::copy_file(certificats_->ac(), programme_dossier() / envoi::FICHIER_RACINES);
    }

    fs::path programme_dossier() const { return dossier_.chemin() / "programme"; }
    fs::path programme() const { return programme_dossier() / "releve_snmp"; }
    // lancer points XDG_STATE_HOME at dossier_/etat, so the tool's data folder, outbox and log end
    // up here.
    fs::path donnees() const { return dossier_.chemin() / "etat" / "nubro"; }
    fs::path boite() const { return donnees() / "a_envoyer"; }
    fs::path journal() const { return donnees() / "journal.txt"; }

    // The configuration beside the program: the service's address and token, then `autres` keys.
    void configurer(const std::string& url, const std::string& autres = R"("PLAGES": [")" + VIDE + R"("])") const {
        // Built by plain concatenation: url and autres must already be valid JSON fragments, and
        // autres defaults to a PLAGES list holding only VIDE.
        essai::ecrire(programme_dossier() / envoi::FICHIER_CONFIG, R"({"URL_RECEPTION": ")" + url +
                                                                       R"(", "JETON": ")" + JETON + R"(", )" + autres +
                                                                       "}");
    }

    // One unattended run, nothing on standard input.
    essais::Execution lancer(std::vector<std::string> args = {}, essais::Environnement env = {}) const {
        // --automatique goes first, and the fixed port and a 0.5 s delay are appended after the
        // test's own arguments.
        args.insert(args.begin(), "--automatique");
        args.insert(args.end(), {"--port", std::to_string(PORT), "--delai", "0.5"});
        // XDG_STATE_HOME and HOME are added after the test's own variables; the maison folder is
        // not created here.
        env.emplace_back("XDG_STATE_HOME", (dossier_.chemin() / "etat").string());
        env.emplace_back("HOME", (dossier_.chemin() / "maison").string());
        return essais::lancer(programme().string(), args, "", false, env);
    }

    // Paths in the outbox sorted by name, or none when it does not exist; every entry counts,
    // including files that are not documents.
    std::vector<fs::path> en_attente() const {
        std::vector<fs::path> r;
        if (fs::exists(boite()))
            for (const auto& e : fs::directory_iterator(boite())) r.push_back(e.path());
        std::sort(r.begin(), r.end());
        return r;
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite.
    static inline essai::Certificats* certificats_ = nullptr;
    essais::DossierTemporaire dossier_;
};

const std::regex DEBUT_DE_LIGNE(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \| )");

TEST_F(Automatique, LeReleveEstEnvoyeSansRienDemander) {
    essais::Simulateur canon(essais::donnees("canon_couleur.snmprec"), "127.0.66.31", PORT);
    essai::Serveur serveur(*certificats_);
    configurer(serveur.url(), R"("SOCIETE": "de la configuration", "PLAGES": ["127.0.66.30-127.0.66.33", "127.0.66.31"])");

    const auto r = lancer({"--societe", "Atelier Dupont"});

    ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    EXPECT_EQ(r.erreurs, "");
    // None of the interactive prompts appear in an unattended run.
    for (const char* question : {"Nom de votre société", "Tapez", "Appuyez sur Entrée"})
        EXPECT_EQ(r.sortie.find(question), std::string::npos) << r.sortie;
    EXPECT_NE(r.sortie.find("Terminé : 1 copieur(s) lu(s), résultat transmis à NUBRO."), std::string::npos) << r.sortie;

    ASSERT_EQ(serveur.requetes(), 1);
    const auto doc = Json::parse(serveur.corps());
    EXPECT_EQ(doc["societe"], "Atelier Dupont");
    // The ranges are reported as configured, joined with ", ", even though they overlap.
    EXPECT_EQ(doc["plage"], "127.0.66.30-127.0.66.33, 127.0.66.31");
    // A version 4 UUID: 4 as the first digit of the third group, and 8, 9, a or b opening the
    // fourth.
    EXPECT_TRUE(std::regex_match(doc["identifiant"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << doc["identifiant"];
    // The device of both ranges is read once, with its summary as in the client mode.
    ASSERT_EQ(doc["machines"].size(), 1u);
    EXPECT_TRUE(doc["machines"][0].contains("resume_texte"));
    // Sent at once, so nothing is left waiting.
    EXPECT_TRUE(en_attente().empty());

    const auto journal = lignes(essai::lire(this->journal()));
    ASSERT_EQ(journal.size(), 1u);
    // One line per run, starting with the date and time and ending with the counts and the sending
    // outcome.
    EXPECT_TRUE(std::regex_search(journal[0], DEBUT_DE_LIGNE)) << journal[0];
    EXPECT_TRUE(journal[0].ends_with(" | statut 0 | 1 équipement(s) trouvé(s), 1 lu(s), 1 copieur(s) | envoyé"))
        << journal[0];
}

// First run: envoi::VARIABLE_URL in the environment replaces the configured address with a free
// port, so the server sees no connection and the document is kept; the second run, without it,
// uses the configured server.
TEST_F(Automatique, ServiceInjoignableLeDocumentAttendPuisPartAuPassageSuivant) {
    essai::Serveur serveur(*certificats_);
    configurer(serveur.url());
    const std::string injoignable = "https://127.0.0.1:" + std::to_string(essai::port_libre()) + "/api/releve";

    const auto premier = lancer({}, {{envoi::VARIABLE_URL, injoignable}});

    ASSERT_EQ(premier.statut, 0) << premier.sortie << premier.erreurs;
    const auto gardes = en_attente();
    ASSERT_EQ(gardes.size(), 1u);
    // The kept text, compared byte for byte with what the second run sends first.
    const auto garde = essai::lire(gardes[0]);
    EXPECT_NE(premier.sortie.find("Le résultat est gardé pour le prochain envoi : " + gardes[0].string()),
              std::string::npos)
        << premier.sortie;
    EXPECT_EQ(serveur.connexions(), 0);

    const auto second = lancer();

    ASSERT_EQ(second.statut, 0) << second.sortie << second.erreurs;
    // The waiting document first, exactly as kept, then this run's own, another document.
    ASSERT_EQ(serveur.requetes(), 2);
    EXPECT_EQ(serveur.corps(1), garde);
    EXPECT_NE(Json::parse(serveur.corps(2))["identifiant"], Json::parse(garde)["identifiant"]);
    EXPECT_TRUE(en_attente().empty());

    const auto journal = lignes(essai::lire(this->journal()));
    ASSERT_EQ(journal.size(), 2u);
    // The first run's line records the kept document and an error.
    EXPECT_NE(journal[0].find(" | statut 0 | 0 équipement(s) trouvé(s), 0 lu(s), 0 copieur(s) | gardé pour le "
                              "prochain envoi | erreur : "),
              std::string::npos)
        << journal[0];
    EXPECT_TRUE(journal[1].ends_with("| envoyé ; 1 document(s) en attente envoyé(s)")) << journal[1];
    // The token appears in neither line.
    for (const auto& l : journal) EXPECT_EQ(l.find(JETON), std::string::npos);
}

// A 500 whose text holds CRLF and something shaped like a log line; the run still exits 0.
TEST_F(Automatique, UnRefusDuServiceGardeToutEtArreteLesEssais) {
    essai::Serveur serveur(*certificats_);
    serveur.repondre(essai::statut(500, "panne\r\n2099-01-01 00:00:00 | statut 0 | faux"));
    configurer(serveur.url());
    fs::create_directories(boite());
    // Dated today, so age does not remove it; its name sorts before this run's document, so it is
    // sent first.
    essai::ecrire(boite() / ("releve_" + aujourd_hui() + "_000000.json"), R"({"identifiant": "ancien"})");

    const auto r = lancer();

    ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    // One request for the whole run: the waiting document was refused, the new one not tried.
    ASSERT_EQ(serveur.requetes(), 1);
    EXPECT_EQ(serveur.corps(1), R"({"identifiant": "ancien"})");
    // The refused waiting document and this run's new one.
    EXPECT_EQ(en_attente().size(), 2u);
    // The service's text stays inside the run's one line.
    const auto journal = lignes(essai::lire(this->journal()));
    ASSERT_EQ(journal.size(), 1u);
    // The \r\n from the service appears as backslash escapes, so the forged "statut" text cannot
    // start a line of its own.
    EXPECT_TRUE(journal[0].ends_with(
        "| gardé pour le prochain envoi | erreur : HTTP 500 panne\\r\\n2099-01-01 00:00:00 | statut 0 | faux"))
        << journal[0];
}

// No service listens at this address, so this run's document is kept too: 21 documents waited (one
// dated 2020, 20 dated today), this run's makes 22, and the outbox keeps 20, dropping the 2020 one
// and today's unsuffixed _000000 one.
TEST_F(Automatique, LaBoiteDEnvoiEstBorneeEtCeQuiEnSortEstNote) {
    configurer("https://127.0.0.1:" + std::to_string(essai::port_libre()) + "/api/releve");
    fs::create_directories(boite());
    const std::string jour = aujourd_hui();
    essai::ecrire(boite() / "releve_2020-01-01_000000.json", "{}");  // far beyond the age limit
    essai::ecrire(boite() / ("releve_" + jour + "_000000.json"), "{}");
    // Suffixes _2 to _20 sort after the unsuffixed name of the same second, since '.' comes before
    // '_'.
    for (int n = 2; n <= 20; ++n) essai::ecrire(boite() / ("releve_" + jour + "_000000_" + std::to_string(n) + ".json"), "{}");
    essai::ecrire(boite() / "a_moi.txt", "un fichier qui n'est pas de la boîte");

    const auto r = lancer();

    ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    // 20 kept: the 19 newest that waited, and this run's.
    const auto restent = en_attente();
    ASSERT_EQ(restent.size(), 21u);  // the stranger's file included
    EXPECT_FALSE(fs::exists(boite() / "releve_2020-01-01_000000.json"));
    EXPECT_FALSE(fs::exists(boite() / ("releve_" + jour + "_000000.json")));
    EXPECT_TRUE(fs::exists(boite() / ("releve_" + jour + "_000000_2.json")));
    // Files not named like documents are left alone and do not count toward the limit.
    EXPECT_TRUE(fs::exists(boite() / "a_moi.txt"));
    const auto journal = lignes(essai::lire(this->journal()));
    ASSERT_EQ(journal.size(), 1u);
    // The log names both dropped files in that order inside the run's single line.
    EXPECT_NE(journal[0].find("; abandonné(s) (limite de la boîte d'envoi) : releve_2020-01-01_000000.json releve_" +
                              jour + "_000000.json |"),
              std::string::npos)
        << journal[0];
}

// Without PLAGES and with no network detected, the run exits 1 with nothing to do.
TEST_F(Automatique, SansPlageNiReseauRienAFaireEtLeJournalEstPlafonne) {
    essai::Serveur serveur(*certificats_);
    configurer(serveur.url(), R"("SOCIETE": "Dupont")");
    fs::create_directories(donnees());
    // Just under the cap: this run's line does not fit any more.
    const std::string plein = std::string(1024 * 1024 - 20, 'x') + "\n";
    essai::ecrire(journal(), plein);

    const auto r = lancer();

    EXPECT_EQ(r.statut, 1) << r.sortie << r.erreurs;
    EXPECT_EQ(r.sortie, "Réseau non détecté et aucune plage dans la configuration (PLAGES).\n");
    // The full log moves to journal.1.txt unchanged, and a new journal.txt starts with this run's
    // line.
    EXPECT_EQ(essai::lire(donnees() / "journal.1.txt"), plein);
    const auto journal = lignes(essai::lire(this->journal()));
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_TRUE(journal[0].ends_with(" | statut 1 | 0 équipement(s) trouvé(s), 0 lu(s), 0 copieur(s) | rien à faire | "
                                     "erreur : Réseau non détecté et aucune plage dans la configuration (PLAGES)."))
        << journal[0];
    // Nothing is sent in a run with nothing to do.
    EXPECT_EQ(serveur.connexions(), 0);
}

// Each unusable setting below ends the run with status 2 and its message before any sweep output,
// without creating the outbox, and with a "refusé" log line holding the same message.
TEST_F(Automatique, UnReglageInutilisableEstRefuseAvantToutBalayage) {
    // The valid configuration in UTF-16 little-endian: the FF FE byte order mark, then each ASCII
    // character followed by a zero byte.
    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string(R"({"URL_RECEPTION": "https://127.0.0.1/api/releve", "JETON": ")" + JETON + "\"}"))
        utf16 += std::string{c, '\0'};
    const struct {
        const char* nom;
        std::string configuration;
        std::string message;
    } cas[] = {
        {"UTF-16", utf16, "La configuration d'envoi config_envoi.json est inutilisable (enregistré en UTF-16 : il doit "
                          "l'être en UTF-8)."},
        {"sans adresse", R"({"PLAGES": ["127.0.66.40/32"]})",
         "Envoi non configuré : il manque l'adresse de réception (URL_RECEPTION dans config_envoi.json, ou NUBRO_URL)."},
        {"plage publique", R"({"URL_RECEPTION": "https://127.0.0.1/api/releve", "JETON": ")" + JETON +
                               R"(", "PLAGES": ["8.8.8.0/30"]})",
         "Erreur : 8.8.8.1 n'est pas une adresse de réseau local : refusé par sécurité."},
        // Every range is checked before the first one is swept.
        {"plage publique après une plage locale",
         R"({"URL_RECEPTION": "https://127.0.0.1/api/releve", "JETON": ")" + JETON + R"(", "PLAGES": [")" + VIDE +
             R"(", "8.8.8.0/24"]})",
         "Erreur : 8.8.8.1 n'est pas une adresse de réseau local : refusé par sécurité."},
        {"plage avec des caractères de contrôle",
         R"({"URL_RECEPTION": "https://127.0.0.1/api/releve", "JETON": ")" + JETON +
             R"(", "PLAGES": ["127.0.66.40\r\n\u001b[2J"]})",
         "\\r\\n\\x1b[2J"},
        {"société avec un saut de ligne",
         R"({"URL_RECEPTION": "https://127.0.0.1/api/releve", "JETON": ")" + JETON +
             R"(", "SOCIETE": "Dupont\nExecStartPost=/bin/touch /tmp/x", "PLAGES": [")" + VIDE + R"("]})",
         "Erreur : nom de société refusé (SOCIETE de config_envoi.json) : il contient un caractère de contrôle ou "
         "invalide (« Dupont\\nExecStartPost=/bin/touch /tmp/x »)."},
        {"durée de lecture illisible",
         R"({"URL_RECEPTION": "https://127.0.0.1/api/releve", "JETON": ")" + JETON + R"(", "PLAGES": [")" + VIDE +
             R"("]})",
         "Erreur : RELEVE_DUREE_LECTURE refusée (« 20s ») : un nombre de secondes de 1 à 86400 est attendu."},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        essai::ecrire(programme_dossier() / envoi::FICHIER_CONFIG, c.configuration);
        // RELEVE_DUREE_LECTURE is 300 in every case except the one whose configuration is
        // otherwise valid, where the refusal comes from "20s".
        const auto r = lancer({}, {{"RELEVE_DUREE_LECTURE", std::string(c.nom) == "durée de lecture illisible" ? "20s" : "300"}});
        EXPECT_EQ(r.statut, 2) << r.sortie << r.erreurs;
        EXPECT_NE(r.sortie.find(c.message), std::string::npos) << r.sortie;
        EXPECT_EQ(r.sortie.find("Recherche en cours"), std::string::npos) << r.sortie;
        EXPECT_EQ(r.sortie.find("Analyse du réseau"), std::string::npos) << r.sortie;
        // Control characters from the settings are printed escaped, as the text \r\n\x1b[2J
        // expected in the range case shows, so no raw carriage return or escape byte is output.
        EXPECT_EQ(r.sortie.find_first_of("\r\x1b"), std::string::npos) << r.sortie;
        // The outbox is not touched either.
        EXPECT_FALSE(fs::exists(boite()));
        // The log's last line belongs to this case, since each case adds one.
        EXPECT_NE(lignes(essai::lire(journal())).back().find("| refusé | erreur : "), std::string::npos);
        EXPECT_NE(lignes(essai::lire(journal())).back().find(c.message), std::string::npos);
    }
}

// The proxy accepts the basic credentials agent:secret; the tool reaches the service through a
// CONNECT tunnel, so the proxy sees the target but not the token inside the HTTPS traffic.
TEST_F(Automatique, LEnvoiPasseParLeProxyDeLaConfiguration) {
    essai::Serveur serveur(*certificats_);
    essai::ProxyEssai proxy("basic:agent:secret");
    configurer(serveur.url(), R"("PROXY": "http://agent:secret@)" + proxy.adresse() + R"(", "PLAGES": [")" + VIDE + R"("])");

    const auto r = lancer();

    ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    ASSERT_EQ(serveur.requetes(), 1);
    EXPECT_EQ(proxy.connect(), "CONNECT 127.0.0.1:" + std::to_string(serveur.port()) + " HTTP/1.1\n");
    EXPECT_EQ(proxy.vu().find(JETON), std::string::npos);

    // The same proxy refusing: the message names it, never its password.
    configurer(serveur.url(), R"("PROXY": "http://agent:faux@)" + proxy.adresse() + R"(", "PLAGES": [")" + VIDE + R"("])");
    // Wrong password: the run still exits 0, the message shows the proxy without its credentials,
    // "faux" is in neither the output nor the log, and the document waits.
    const auto refus = lancer();
    ASSERT_EQ(refus.statut, 0) << refus.sortie << refus.erreurs;
    const std::string message = "L'envoi n'a pas pu se faire (le proxy http://" + proxy.adresse() +
                                " a refusé l'identifiant donné (407)).";
    EXPECT_NE(refus.sortie.find(message), std::string::npos) << refus.sortie;
    EXPECT_EQ((refus.sortie + essai::lire(journal())).find("faux"), std::string::npos);
    EXPECT_EQ(en_attente().size(), 1u);
}

// The configuration is read only by the runs that send: a help screen or a direct reading
// never opens it (a pipe in its place would hold them for ever).
TEST_F(Automatique, LAideEtLaLectureDirecteNeLisentPasLaConfiguration) {
    // A FIFO in place of the configuration: opening it for reading blocks until a writer appears,
    // so any run that opened it would not finish.
    ASSERT_EQ(::mkfifo((programme_dossier() / envoi::FICHIER_CONFIG).c_str(), 0600), 0);
    const auto aide = essais::lancer(programme().string(), {"-h"}, "", false, {}, std::chrono::seconds(20));
    EXPECT_EQ(aide.statut, 0);
    const auto directe = essais::lancer(programme().string(),
                                        {"127.0.66.41", "--delai", "0.2", "--port", std::to_string(PORT), "--dossier",
                                         (dossier_.chemin() / "r").string()},
                                        "", false, {}, std::chrono::seconds(30));
    EXPECT_EQ(directe.statut, 0) << directe.erreurs;
}

}  // namespace

namespace {

// A document the service refuses for good goes aside into refuses/ and the later ones go on; the
// run's status and log line say so.
TEST_F(Automatique, UnDocumentRefusePourDeBonNeBloquePasLesSuivants) {
    // Status 200 by default, but the request whose body carries the marker "mauvais" gets 422
    // "document illisible".
    essai::Serveur serveur(*certificats_);
    auto consigne = essai::statut(200);
    consigne.marque = "mauvais";
    consigne.statut_refus = 422;
    consigne.corps_refus = "document illisible";
    serveur.repondre(consigne);
    configurer(serveur.url());
    fs::create_directories(boite());
    const std::string jour = aujourd_hui();
    essai::ecrire(boite() / ("releve_" + jour + "_000000.json"), R"({"identifiant": "mauvais"})");
    essai::ecrire(boite() / ("releve_" + jour + "_000001.json"), R"({"identifiant": "bon"})");

    const auto r = lancer();

    // Status 4 although the other documents went through, because one was refused for good.
    EXPECT_EQ(r.statut, 4) << r.sortie << r.erreurs;
    // Names sort _000000 first: "mauvais" is refused, "bon" is request 2, and this run's new
    // document is request 3.
    ASSERT_EQ(serveur.requetes(), 3);
    EXPECT_EQ(serveur.corps(2), R"({"identifiant": "bon"})");
    EXPECT_TRUE(en_attente().empty());
    // Moved unchanged into refuses/ under the data folder, which leaves the outbox empty.
    EXPECT_EQ(essai::lire(donnees() / "refuses" / ("releve_" + jour + "_000000.json")), R"({"identifiant": "mauvais"})");
    EXPECT_NE(r.sortie.find("Refusé pour de bon par le service, mis de côté : releve_" + jour +
                            "_000000.json (HTTP 422 document illisible)"),
              std::string::npos)
        << r.sortie;
    const auto journal = lignes(essai::lire(this->journal()));
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_TRUE(journal[0].ends_with("| statut 4 | 0 équipement(s) trouvé(s), 0 lu(s), 0 copieur(s) | envoyé ; 1 "
                                     "document(s) en attente envoyé(s) ; refusé(s) par le service, mis dans refuses/ : "
                                     "releve_" + jour + "_000000.json (HTTP 422 document illisible)"))
        << journal[0];
}

// The scheduler's time limit or a shut-down (SIGTERM) during the upload: the document waits in
// the outbox for the next run, and the log has the run's line.
TEST_F(Automatique, UnArretPendantLEnvoiNePerdPasLeReleve) {
    essai::Serveur serveur(*certificats_);
    // The server is set to mode "muet"; the script below stops the tool once the first request has
    // been recorded.
    serveur.repondre(essai::mode("muet"));
    configurer(serveur.url());
    // Starts the tool in the background, polls every 0.05 s, at most 600 times (30 s), until the
    // first request file is non-empty, waits 0.3 s more, sends SIGTERM and exits with the tool's
    // status.
    const std::string script =
        "\"$@\" & pid=$!; i=0; while [ ! -s \"$REQUETE\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; "
        "sleep 0.3; kill -TERM $pid; wait $pid";
    std::vector<std::string> args{"-c", script, "sh", programme().string(), "--automatique", "--port",
                                  std::to_string(PORT), "--delai", "0.5"};
    // Run through sh rather than lancer(), so the arguments and the XDG_STATE_HOME and HOME
    // variables that lancer() would add are spelled out here.
    const auto r = essais::lancer("sh", args, "", false,
                                  {{"XDG_STATE_HOME", (dossier_.chemin() / "etat").string()},
                                   {"HOME", (dossier_.chemin() / "maison").string()},
                                   {"REQUETE", serveur.fichier_requete(1).string()}});

    EXPECT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    ASSERT_EQ(serveur.requetes(), 1);
    const auto gardes = en_attente();
    ASSERT_EQ(gardes.size(), 1u);
    // The kept document is exactly the body the server received before the stop.
    EXPECT_EQ(essai::lire(gardes[0]), serveur.corps(1));
    const auto journal = lignes(essai::lire(this->journal()));
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_NE(journal[0].find("| gardé pour le prochain envoi ; passage interrompu pendant l'envoi (arrêt demandé)"),
              std::string::npos)
        << journal[0];
}

// A run started by hand while the scheduled one sends: nothing reaches the service twice, and
// nothing is lost.
TEST_F(Automatique, DeuxPassagesEnMemeTempsNEnvoientRienDeuxFois) {
    // Each answer is delayed 0.7 s, so the two runs started together overlap while sending the
    // three waiting documents and their own.
    essai::Serveur serveur(*certificats_);
    auto lente = essai::statut(200);
    lente.delai = 0.7;
    serveur.repondre(lente);
    configurer(serveur.url());
    fs::create_directories(boite());
    const std::string jour = aujourd_hui();
    for (int n = 0; n < 3; ++n)
        essai::ecrire(boite() / ("releve_" + jour + "_00000" + std::to_string(n) + ".json"),
                      R"({"identifiant": "attente )" + std::to_string(n) + R"("})");
    // Both runs start in the background with their output in separate files; the script then waits
    // for both.
    const std::string script = "\"$@\" >\"$SORTIE.1\" 2>&1 & a=$!; \"$@\" >\"$SORTIE.2\" 2>&1 & b=$!; wait $a; wait $b";
    const auto sortie = dossier_.chemin() / "sortie";
    const auto r = essais::lancer("sh",
                                  {"-c", script, "sh", programme().string(), "--automatique", "--port",
                                   std::to_string(PORT), "--delai", "0.5"},
                                  "", false,
                                  {{"XDG_STATE_HOME", (dossier_.chemin() / "etat").string()},
                                   {"HOME", (dossier_.chemin() / "maison").string()},
                                   {"SORTIE", sortie.string()}});
    ASSERT_EQ(r.statut, 0) << essai::lire(sortie.string() + ".1") << essai::lire(sortie.string() + ".2");

    std::vector<std::string> recus;
    // Bodies are numbered from 1.
    for (int n = 1; n <= serveur.requetes(); ++n) recus.push_back(serveur.corps(n));
    std::vector<std::string> tous = recus;
    for (const auto& p : en_attente()) tous.push_back(essai::lire(p));
    std::sort(recus.begin(), recus.end());
    // After sorting, two equal neighbours would mean one document was received twice.
    EXPECT_EQ(std::adjacent_find(recus.begin(), recus.end()), recus.end()) << "un document envoyé deux fois";
    // The three that waited and the two new ones, each either received or still waiting.
    std::sort(tous.begin(), tous.end());
    // 3 waiting plus 2 new: five distinct documents and no more, each received or still in the
    // outbox.
    EXPECT_EQ(std::unique(tous.begin(), tous.end()) - tous.begin(), 5);
    EXPECT_EQ(tous.size(), 5u);
    // One log line per run.
    EXPECT_EQ(lignes(essai::lire(this->journal())).size(), 2u);
}

// The data folder refuses everything and the service is away: the document is kept in the home
// folder, the log line goes there too, and the status still says the outbox failed.
TEST_F(Automatique, UnDossierDeDonneesEnLectureSeuleNePerdPasLeReleve) {
    // No service listens at this address; the helper runs the tool with the data folder mounted
    // read-only with size 4k.
    configurer("https://127.0.0.1:" + std::to_string(essai::port_libre()) + "/api/releve");
    fs::create_directories(donnees());
    const auto maison = dossier_.chemin() / "maison";
    fs::create_directories(maison);
    const auto r = essais::lancer_sur_disque_plein(
        programme().string(), donnees(), {"--automatique", "--port", std::to_string(PORT), "--delai", "0.5"}, "",
        {{"XDG_STATE_HOME", (dossier_.chemin() / "etat").string()}, {"HOME", maison.string()}}, "ro,size=4k");
    // Status 77 comes back when such a mount cannot be made here, and the test is skipped.
    if (r.statut == 77) GTEST_SKIP() << "pas de système de fichiers à soi ici : " << r.erreurs;

    EXPECT_EQ(r.statut, 3) << r.sortie << r.erreurs;
    std::vector<fs::path> gardes;
    // Documents kept in the home folder are named releve_*.
    for (const auto& e : fs::directory_iterator(maison))
        if (e.path().filename().string().starts_with("releve_")) gardes.push_back(e.path());
    ASSERT_EQ(gardes.size(), 1u) << r.sortie;
    // The kept file is complete JSON.
    EXPECT_TRUE(Json::accept(essai::lire(gardes[0])));
    EXPECT_NE(r.sortie.find("Le résultat est enregistré dans : " + gardes[0].string()), std::string::npos) << r.sortie;
    EXPECT_NE(r.sortie.find("ligne ajoutée à " + (maison / "NUBRO_journal.txt").string()), std::string::npos)
        << r.sortie;
    const auto journal = lignes(essai::lire(maison / "NUBRO_journal.txt"));
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_NE(journal[0].find("| statut 3 | "), std::string::npos) << journal[0];
    EXPECT_NE(journal[0].find("enregistré dans " + gardes[0].string()), std::string::npos) << journal[0];
}

// The company name as typed is trimmed, blank means none, and --planifier keeps the trimmed one.
TEST_F(Automatique, LeNomDeLaSocieteEstRogne) {
    // SOCIETE is padded with spaces in the configuration, so the configured value must be trimmed
    // too.
    essai::Serveur serveur(*certificats_);
    configurer(serveur.url(), R"("SOCIETE": "  Dupont  ", "PLAGES": [")" + VIDE + R"("])");
    // --societe is trimmed; a blank one falls back to the configured SOCIETE, as does no option at
    // all.
    const struct {
        std::vector<std::string> args;
        std::string attendu;
    } cas[] = {
        {{"--societe", "  ACME  "}, "ACME"},
        {{"--societe", " \t "}, "Dupont"},
        {{}, "Dupont"},
    };
    int n = 0;
    for (const auto& c : cas) {
        const auto r = lancer(c.args);
        ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
        // ++n reads the body of this case's request: one per run, in order.
        EXPECT_EQ(Json::parse(serveur.corps(++n))["societe"], c.attendu);
    }

    const auto unites = dossier_.chemin() / "unites";
    // --planifier writes its definitions into unites; the trimmed name must appear quoted there
    // and the padded form not at all.
    const auto planifie = essais::lancer(programme().string(),
                                         {"--planifier", "--dossier", unites.string(), "--societe", "  ACME  "});
    ASSERT_EQ(planifie.statut, 0) << planifie.sortie << planifie.erreurs;
    std::string definitions;
    for (const auto& e : fs::directory_iterator(unites)) definitions += essai::lire(e.path());
    EXPECT_NE(definitions.find("\"ACME\""), std::string::npos) << definitions;
    EXPECT_EQ(definitions.find("  ACME"), std::string::npos) << definitions;

    // A company name with a line end is refused with status 2, and the message names the option.
    const auto refuse = essais::lancer(programme().string(), {"--planifier", "--dossier", unites.string(), "--societe",
                                                              "Dupont\nExecStartPost=/bin/touch /tmp/x"});
    EXPECT_EQ(refuse.statut, 2) << refuse.sortie << refuse.erreurs;
    EXPECT_NE(refuse.sortie.find("Erreur : nom de société refusé (--societe)"), std::string::npos) << refuse.sortie;
}

}  // namespace

namespace {

// v3 from a settings file only its owner may read: the device that speaks only v3 is read, the
// passphrases reach neither the output, the log, the outbox nor the service; a file others may
// read is refused before any packet, with its reason in the log.
TEST_F(Automatique, SnmpV3DepuisLeFichierDeReglages) {
    // Both serve canon_couleur.snmprec: the simulator at .51 and a net-snmp agent at .52 that
    // answers only user releveur with SHA-512 and AES; the configured range holds .52 only.
    essais::Simulateur donnees(essais::donnees("canon_couleur.snmprec"), "127.0.66.51", PORT);
    essais::AgentNetSnmp agent(donnees, "127.0.66.52", PORT,
                               {"createUser releveur SHA-512 auth-releveur-secret AES priv-releveur-secret",
                                "rouser releveur priv"});
    essai::Serveur serveur(*certificats_);
    configurer(serveur.url(), R"("SOCIETE": "Dupont", "PLAGES": ["127.0.66.52/32"])");
    const auto fichier = dossier_.chemin() / "v3.conf";
    essai::ecrire(fichier,
                  "utilisateur = releveur\nauth = SHA-512\nmot_de_passe_auth = auth-releveur-secret\n"
                  "mot_de_passe_chiffrement = priv-releveur-secret\n");

    // Readable by the group, so refused with status 2 before any request, with the reason in the
    // log.
    fs::permissions(fichier, fs::perms::owner_read | fs::perms::group_read);
    const auto refuse = lancer({"--version", "3", "--reglages-v3", fichier.string()});
    EXPECT_EQ(refuse.statut, 2) << refuse.sortie << refuse.erreurs;  // refused settings
    EXPECT_EQ(serveur.requetes(), 0);
    EXPECT_NE(essai::lire(journal()).find("| refusé | erreur : Erreur : le fichier de réglages"), std::string::npos)
        << essai::lire(journal());

    // Owner read and write only: now accepted.
    fs::permissions(fichier, fs::perms::owner_read | fs::perms::owner_write);
    const auto r = lancer({"--version", "3", "--reglages-v3", fichier.string()});
    ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    ASSERT_EQ(serveur.requetes(), 1);
    const auto doc = Json::parse(serveur.corps());
    ASSERT_EQ(doc["machines"].size(), 1u);
    EXPECT_EQ(doc["machines"][0]["version_snmp"], "v3");
    // Both passphrases end with "releveur-secret", so one search covers both in the output, the
    // errors, the body and the log.
    for (const auto& texte : {r.sortie, r.erreurs, serveur.corps(), essai::lire(journal())}) {
        EXPECT_EQ(texte.find("releveur-secret"), std::string::npos);
    }
}

}  // namespace
