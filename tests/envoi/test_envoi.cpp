// The upload against a real HTTPS service on loopback, with certificates made for the run,
// and the resolution of the two sending settings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#endif
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <random>

#include "commun/erreurs.hpp"
#include "commun/interruption.hpp"
#include "commun/plateforme.hpp"
#include "commun/texte.hpp"
#include "envoi/envoi.hpp"
#include "envoi/proxy.hpp"
#include "serveur_essai.hpp"

namespace {

using namespace std::chrono_literals;
using releve::envoi::Delais;
using releve::envoi::ErreurEnvoi;
using releve::envoi::ErreurHttp;
using releve::envoi::envoyer_resultat;
using releve::envoi::magasin_de_confiance;
namespace fs = std::filesystem;

// The failure's message when `f` fails with E; any other outcome fails the test.
template <class E>
std::string echec(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "autre type d'erreur : " << e.what();
        return {};
    }
    ADD_FAILURE() << "aucune erreur";
    return {};
}

std::string repeter(std::string_view s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r.append(s);
    return r;
}

class Envoi : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A proxy from the environment would take loopback uploads elsewhere.
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
        certificats_ = new essai::Certificats();
        std::random_device alea;
        jeton_.clear();
        for (int i = 0; i < 48; ++i) jeton_.push_back("0123456789abcdef"[alea() % 16]);
    }
    static void TearDownTestSuite() {
        delete certificats_;
        certificats_ = nullptr;
    }
    void SetUp() override { serveur_ = std::make_unique<essai::Serveur>(*certificats_); }

    static Delais delais(fs::path racines = {}) {
        Delais d;
        d.racines = racines.empty() ? certificats_->ac() : racines;
        d.connexion = 10s;
        d.attente = 10s;
        return d;
    }
    void envoyer(std::string_view corps = "{}", const Delais& d = delais()) {
        envoyer_resultat(corps, serveur_->url(), jeton_, d);
    }

    static inline essai::Certificats* certificats_ = nullptr;
    static inline std::string jeton_;
    std::unique_ptr<essai::Serveur> serveur_;
};

TEST_F(Envoi, LesStatuts2xxSontAcceptesChacunSurSaPropreConnexion) {
    for (const int statut : {200, 201, 204, 299}) {
        SCOPED_TRACE(statut);
        serveur_->repondre(essai::statut(statut, "reçu"));
        EXPECT_NO_THROW(envoyer());
    }
    EXPECT_EQ(serveur_->requetes(), 4);
    EXPECT_EQ(serveur_->connexions(), 4);
}

TEST_F(Envoi, LeCorpsDUneAcceptationNEstPasAttendu) {
    // Headers of a 200 announcing a body that never comes: waiting for it would time out.
    serveur_->repondre(essai::mode("corps_sans_fin"));
    Delais d = delais();
    d.attente = 30s;
    const auto avant = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(envoyer("{}", d));
    EXPECT_LT(std::chrono::steady_clock::now() - avant, 15s);
}

TEST_F(Envoi, UnAutreStatutDonneHttpLeStatutEtLeCorps) {
    const struct {
        int statut;
        std::string corps, message;
    } cas[] = {
        {400, "Requête invalide", "HTTP 400 Requête invalide"},
        {401, "jeton inconnu", "HTTP 401 jeton inconnu"},
        {403, "interdit\r\n", "HTTP 403 interdit\\r\\n"},  // shown, never obeyed
        {404, "<html>introuvable</html>", "HTTP 404 <html>introuvable</html>"},
        {500, "", "HTTP 500 "},  // no body: the blank after the status stays
        {302, "ailleurs", "HTTP 302 ailleurs"},  // outside 200 to 299 as well
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.statut);
        serveur_->repondre(essai::statut(c.statut, c.corps));
        EXPECT_EQ(echec<ErreurHttp>([&] { envoyer(); }), c.message);
    }
}

TEST_F(Envoi, LeDetailCompteDesCaracteresDecodesEtRemplaceLesOctetsInvalides) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* nom;
        std::string corps, detail;
    } cas[] = {
        {"accents coupés à 300 caractères", repeter("é", 400), repeter("é", 300)},
        {"caractères de 4 octets", repeter("😀", 2000), repeter("😀", 300)},
        {"octets invalides", "Erreur \xFF\xC3\x28 fin", "Erreur " + fffd + fffd + "( fin"},
        {"le remplacement compte pour un caractère", repeter("é", 250) + "\xFF" + repeter("a", 100),
         repeter("é", 250) + fffd + repeter("a", 49)},
        {"séquence tronquée en fin de corps", "fin\xE2\x82", "fin" + fffd},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        serveur_->repondre(essai::statut(500, c.corps));
        const auto message = echec<ErreurHttp>([&] { envoyer(); });
        EXPECT_EQ(message, "HTTP 500 " + c.detail);
        EXPECT_LE(releve::texte::largeur(message), 309u);
    }
}

// Request line and header lines as the service received them.
std::vector<std::string> lignes(const std::string& bloc) {
    std::vector<std::string> r;
    std::size_t debut = 0;
    for (std::size_t fin; (fin = bloc.find("\r\n", debut)) != std::string::npos; debut = fin + 2)
        r.push_back(bloc.substr(debut, fin - debut));
    r.push_back(bloc.substr(debut));
    return r;
}

TEST_F(Envoi, LaRequeteRecueEstExactementCelleAttendue) {
    // A small document, and one large enough for the client to consider holding it back.
    const std::string petit =
        R"({"date": "2024-05-02_101500", "societe": "Société Générale – Café « Ô »", "machines": []})";
    const std::string grand = R"({"resume_texte": ")" + repeter("Modèle é\n", 300000) + R"("})";
    serveur_->repondre(essai::statut(201));
    int n = 0;
    for (const std::string* corps : {&petit, &grand}) {
        SCOPED_TRACE(corps->size());
        envoyer(*corps);
        ++n;
        EXPECT_TRUE(serveur_->corps(n) == *corps);  // the same octets: accents as UTF-8, no escapes
        const auto l = lignes(serveur_->entetes(n));
        ASSERT_FALSE(l.empty());
        EXPECT_EQ(l[0], "POST /api/releve HTTP/1.1");
        std::vector<std::string> attendues{
            "Host: 127.0.0.1:" + std::to_string(serveur_->port()),
            "Accept: */*",  // the HTTP client's own default
            "Content-Type: application/json; charset=utf-8",
            "Authorization: Bearer " + jeton_,
            "Content-Length: " + std::to_string(corps->size()),
        };
        std::vector<std::string> recues(l.begin() + 1, l.end());
        std::sort(attendues.begin(), attendues.end());
        std::sort(recues.begin(), recues.end());
        EXPECT_EQ(recues, attendues);  // nothing else: no Expect, no chunked body, no second header
    }
}

TEST_F(Envoi, UnJetonVideEnvoieLeMotBearerSuiviDUnBlanc) {
    envoyer_resultat("{}", serveur_->url(), "", delais());
    const auto l = lignes(serveur_->entetes());
    EXPECT_EQ(std::count(l.begin(), l.end(), "Authorization: Bearer "), 1);
}

TEST_F(Envoi, LesAdressesQuiNeSontPasHttpsSontRefuseesSansRienEnvoyer) {
    const std::string port = std::to_string(serveur_->port());
    for (const std::string& url : {"http://127.0.0.1:" + port + "/api/releve", "127.0.0.1:" + port + "/api/releve",
                                  "//127.0.0.1:" + port + "/api/releve", "ftp://127.0.0.1:" + port + "/",
                                  " https://127.0.0.1:" + port + "/api/releve", std::string()}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(echec<ErreurEnvoi>([&] { envoyer_resultat("{}", url, jeton_, delais()); }),
                  "adresse d'envoi refusée : seul https est accepté (le jeton ne doit pas circuler en clair)");
    }
    // The scheme is compared without regard to case.
    EXPECT_NO_THROW(envoyer_resultat("{}", "HTTPS://127.0.0.1:" + port + "/api/releve", jeton_, delais()));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(serveur_->connexions(), 1);
}

TEST_F(Envoi, LesPannesDeTransportPassentAvecLeMessageDuClient) {
    const struct {
        const char* nom;
        essai::Consigne consigne;
        std::function<Delais()> reglage;
        std::string url;
    } cas[] = {
        {"silence avant TLS", essai::mode("silence_tls"), [] { auto d = delais(); d.connexion = 1s; return d; }, ""},
        {"silence après la requête", essai::mode("muet"), [] { auto d = delais(); d.attente = 1500ms; return d; }, ""},
        {"fermeture sans réponse", essai::mode("fermer"), [] { return delais(); }, ""},
        {"autorité inconnue", {}, [] { return delais(certificats_->autre_ac()); }, ""},
        {"nom d'hôte différent", essai::certificat("autre_nom"), [] { return delais(); }, ""},
        {"connexion refusée", {}, [] { return delais(); },
         "https://127.0.0.1:" + std::to_string(essai::port_libre()) + "/api/releve"},
        {"adresse illisible", {}, [] { return delais(); }, "https://[zz/api"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        serveur_->repondre(c.consigne);
        const auto url = c.url.empty() ? serveur_->url() : c.url;
        const auto avant = std::chrono::steady_clock::now();
        const auto message = echec<ErreurEnvoi>([&] { envoyer_resultat("{}", url, jeton_, c.reglage()); });
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find(jeton_), std::string::npos);
        // The short limits of the test are the ones applied, not the product's 60 s.
        EXPECT_LT(std::chrono::steady_clock::now() - avant, 30s);
    }
    // Only the two silences after the request got one through; no certificate failure did.
    EXPECT_EQ(serveur_->requetes(), 2);
}

TEST_F(Envoi, UneAttenteSansDonneesEchoueParDelaiDepasse) {
    serveur_->repondre(essai::mode("muet"));
    Delais d = delais();
    d.attente = 1500ms;
    EXPECT_EQ(echec<ErreurEnvoi>([&] { envoyer("{}", d); }), "délai dépassé : aucune donnée pendant 1500 ms");
}

TEST_F(Envoi, UnServiceQuiDonneUneLigneDeTempsEnTempsEchoueAuDelaiTotal) {
    // Each wait for data is short of its limit, so only the overall deadline can end it.
    serveur_->repondre(essai::mode("goutte"));
    Delais d = delais();
    d.attente = 10s;
    d.total = 2s;
    const auto avant = std::chrono::steady_clock::now();
    EXPECT_EQ(echec<ErreurEnvoi>([&] { envoyer("{}", d); }), "délai dépassé : envoi non terminé en 2 s");
    EXPECT_GE(std::chrono::steady_clock::now() - avant, 2s);
    EXPECT_LT(std::chrono::steady_clock::now() - avant, 30s);
    // A few minutes, not an unbounded wait.
    EXPECT_EQ(Delais{}.total, std::chrono::minutes(5));
}

TEST_F(Envoi, UnCtrlCAbandonneLEnvoiSansAttendreSonDelai) {
    serveur_->repondre(essai::mode("muet"));
    // The flag is raised before the call, as the console's Ctrl+C handler would during it; the
    // test's own limits are long, so only the interruption can end the upload early.
    releve::demander_interruption();
    struct Baisser {
        ~Baisser() { releve::annuler_interruption(); }
    } baisser;
    EXPECT_THROW(envoyer("{}", delais()), releve::Interruption);
}

TEST_F(Envoi, LeJetonNApparaitDansAucunMessage) {
    // A service that echoes the token back.
    serveur_->repondre(essai::statut(401, "jeton " + jeton_ + " inconnu"));
    EXPECT_EQ(echec<ErreurHttp>([&] { envoyer(); }), "HTTP 401 jeton *** inconnu");

    // A line end in the token would inject headers: refused before anything leaves.
    const auto message = echec<ErreurEnvoi>(
        [&] { envoyer_resultat("{}", serveur_->url(), jeton_ + "\r\nX-Injecte: 1", delais()); });
    EXPECT_EQ(message, "jeton d'accès refusé : il contient un caractère de contrôle");
    EXPECT_EQ(serveur_->requetes(), 1);
}

TEST_F(Envoi, UnJetonDeMoinsDeHuitCaracteresNEstPasEnvoye) {
    // Masking such a token mangled every message ("SSL cer***ifica***e problem").
    for (const std::string jeton : {"t", "ab", "1234567", "éèêëàâä"}) {
        SCOPED_TRACE(jeton);
        EXPECT_EQ(echec<ErreurEnvoi>([&] { envoyer_resultat("{}", serveur_->url(), jeton, delais()); }),
                  "jeton d'accès refusé : moins de 8 caractères");
    }
    EXPECT_EQ(serveur_->connexions(), 0);
    // From 8 characters on, the token goes out, and only its whole occurrences are masked.
    serveur_->repondre(essai::statut(401, "jeton 12345678 inconnu : 1234567 ou 123456789 ?"));
    EXPECT_EQ(echec<ErreurHttp>([&] { envoyer_resultat("{}", serveur_->url(), "12345678", delais()); }),
              "HTTP 401 jeton *** inconnu : 1234567 ou ***9 ?");
}

TEST(Reglages, UnJetonTropCourtVautAbsenceDeConfigurationDEnvoi) {
    using releve::envoi::envoi_impossible;
    const std::string motif =
        "Envoi impossible : le jeton d'accès fait moins de 8 caractères (configuration d'envoi à corriger).";
    EXPECT_EQ(envoi_impossible({"https://r.exemple", "abc"}), motif);
    EXPECT_EQ(envoi_impossible({"https://r.exemple", "1234567"}), motif);
    EXPECT_EQ(envoi_impossible({"https://r.exemple", "12345678"}), std::nullopt);
    // Sending off: nothing to say. An empty token still goes out as the bare word Bearer.
    EXPECT_EQ(envoi_impossible({"", "abc"}), std::nullopt);
    EXPECT_EQ(envoi_impossible({"https://r.exemple", ""}), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Trust anchors

TEST_F(Envoi, LesRacinesQuiNeSeChargentPasLaissentPlaceAuMagasinDuSysteme) {
    const auto d = essai::dossier_temporaire("envoi_racines_");
    const auto ac = essai::lire(certificats_->ac());
    const auto autre = essai::lire(certificats_->autre_ac());
    const std::string bloc_abime = "-----BEGIN CERTIFICATE-----\nMIIB!!pas du base64\n-----END CERTIFICATE-----\n";
    const struct {
        const char* nom;
        std::optional<std::string> contenu;  // absent: no file at all
        bool charge;
    } cas[] = {
        {"absent", std::nullopt, false},
        {"vide", "", false},
        {"texte quelconque", "pas un certificat\n", false},
        {"bloc abîmé après un bon", ac + bloc_abime, false},
        {"bloc sans fin", ac + "-----BEGIN CERTIFICATE-----\nMIIB\n", false},
        {"clé seule", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n", false},
        {"certificat tronqué", ac.substr(0, 200) + "\n-----END CERTIFICATE-----\n",
         false},
        {"une autorité", ac, true},
        {"deux autorités et des commentaires", "# racines\n" + autre + "\n# suite\n" + ac, true},
    };
    int i = 0;
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const auto fichier = d / ("racines_" + std::to_string(++i) + ".pem");
        if (c.contenu) essai::ecrire(fichier, *c.contenu);
        Delais r;
        r.racines = fichier;
        EXPECT_EQ(magasin_de_confiance(r), c.charge ? releve::plateforme::texte_chemin(fichier) : "systeme");
    }
    Delais dossier;
    dossier.racines = d;
    EXPECT_EQ(magasin_de_confiance(dossier), "systeme");
    fs::remove_all(d);
}

TEST_F(Envoi, LeMagasinDuSystemeVerifieToujoursLaChaine) {
    // Falling back must not mean trusting anyone: the test authority is in no system store.
    const auto message = echec<ErreurEnvoi>([&] { envoyer("{}", delais(certificats_->dossier() / "absent.pem")); });
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(serveur_->requetes(), 0);
}

#if defined(__linux__)
TEST_F(Envoi, LeMagasinDuSystemeSertQuandLeFichierManqueEtNEstPasAjouteSinon) {
    // A system store that trusts the test authority, in a mount namespace of a child process
    // only: the bundle and the hashed folder that the HTTP client reads by default.
    const fs::path systeme = "/etc/ssl/certs";
    if (!fs::is_directory(systeme)) GTEST_SKIP() << "pas de magasin du système à cet endroit";
    const auto magasin = essai::dossier_temporaire("envoi_systeme_");
    fs::copy_file(certificats_->ac(), magasin / "ca-certificates.crt");
    fs::copy_file(certificats_->ac(), magasin / "essai.pem");
    ASSERT_EQ(std::system(("openssl rehash '" + magasin.string() + "' >/dev/null 2>&1").c_str()), 0);
    serveur_->repondre(essai::statut(200));
    const auto url = serveur_->url();

    const pid_t enfant = fork();
    if (enfant == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(magasin.c_str(), systeme.c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        int code = 0;
        Delais d = delais(magasin / "absent.pem");
        try {
            envoyer_resultat("{}", url, jeton_, d);
        } catch (...) {
            code |= 1;  // the system's store was not used
        }
        try {
            envoyer_resultat("{}", url, jeton_, delais(certificats_->autre_ac()));
            code |= 2;  // the system's store was added to our own roots
        } catch (const ErreurEnvoi&) {
        } catch (...) {
            code |= 4;
        }
        _exit(code);
    }
    int statut = 0;
    ASSERT_EQ(waitpid(enfant, &statut, 0), enfant);
    fs::remove_all(magasin);
    ASSERT_TRUE(WIFEXITED(statut));
    if (WEXITSTATUS(statut) == 77) GTEST_SKIP() << "pas d'espace de montage privé ici";
    EXPECT_EQ(WEXITSTATUS(statut) & 1, 0) << "fichier absent : le magasin du système n'a pas servi";
    EXPECT_EQ(WEXITSTATUS(statut) & 2, 0) << "fichier présent : le magasin du système a été ajouté";
    EXPECT_EQ(WEXITSTATUS(statut) & 4, 0) << "erreur inattendue";
    EXPECT_EQ(serveur_->requetes(), 1);
}
#endif

TEST_F(Envoi, LeFichierDeRacinesAcoteDuProgrammeEstCeluiQuiCompte) {
    // Without a named file, the upload trusts racines_nubro.pem beside the running program.
    const auto fichier = releve::plateforme::dossier_du_programme() / releve::envoi::FICHIER_RACINES;
    const essai::Temporaire efface(fichier);
    fs::copy_file(certificats_->ac(), fichier, fs::copy_options::overwrite_existing);
    EXPECT_EQ(magasin_de_confiance(), releve::plateforme::texte_chemin(fichier));
    Delais d;
    d.connexion = d.attente = 10s;
    serveur_->repondre(essai::statut(200));
    EXPECT_NO_THROW(envoyer_resultat("{}", serveur_->url(), jeton_, d));
    EXPECT_EQ(serveur_->requetes(), 1);
}

TEST(RacinesDuProgramme, LaConstructionLesPoseACoteDeLOutilEnConsole) {
    const auto fichier = fs::path(RELEVE_BINAIRE).parent_path() / releve::envoi::FICHIER_RACINES;
    Delais d;
    d.racines = fichier;
    EXPECT_EQ(magasin_de_confiance(d), releve::plateforme::texte_chemin(fichier));
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST(Reglages, ChaqueReglageVientDeLaPremiereSourceQuiSApplique) {
    using O = std::optional<std::string>;
    const std::string complete = R"({"URL_RECEPTION": "https://reception.exemple/api/releve", "JETON": "abc"})";
    const std::string url_config = "https://reception.exemple/api/releve";
    const struct {
        const char* nom;
        O env_url, env_jeton, config;
        std::string url, jeton;
    } cas[] = {
        {"rien", {}, {}, {}, "", ""},
        {"configuration complète", {}, {}, complete, url_config, "abc"},
        {"NUBRO_URL vide éteint l'envoi", "", {}, complete, "", "abc"},
        {"NUBRO_JETON seul ne remplace que le jeton", {}, "env", complete, url_config, "env"},
        {"NUBRO_URL seule, jeton vide", "https://e.exemple", {}, {}, "https://e.exemple", ""},
        {"les deux variables l'emportent", "https://e.exemple", "env", complete, "https://e.exemple", "env"},
        {"configuration sans JETON", {}, {}, R"({"URL_RECEPTION": "https://r.exemple"})", "", ""},
        {"configuration sans URL, jeton de l'environnement", {}, "env", R"({"JETON": "abc"})", "", "env"},
        {"configuration incomplète, URL de l'environnement", "https://e.exemple", {},
         R"({"URL_RECEPTION": "https://r.exemple"})", "https://e.exemple", ""},
        {"jeton qui n'est pas un texte", {}, {}, R"({"URL_RECEPTION": "https://r.exemple", "JETON": 123})", "", ""},
        {"URL nulle", {}, {}, R"({"URL_RECEPTION": null, "JETON": "abc"})", "", ""},
        {"JSON invalide", {}, {}, R"({"URL_RECEPTION": "https://r.exemple", "JETON": )", "", ""},
        {"fichier vide", {}, {}, "", "", ""},
        {"pas un objet", {}, {}, R"(["https://r.exemple", "abc"])", "", ""},
        {"UTF-8 invalide", {}, {}, "{\"URL_RECEPTION\": \"https://r\xFF\", \"JETON\": \"abc\"}", "", ""},
        {"marque d'ordre des octets", {}, {}, "\xEF\xBB\xBF" + complete, url_config, "abc"},
        {"URL entourée de blancs", {}, {}, R"({"URL_RECEPTION": " https://r.exemple\n", "JETON": "abc"})",
         "https://r.exemple", "abc"},
        {"NUBRO_URL entourée de blancs", "\thttps://e.exemple ", {}, {}, "https://e.exemple", ""},
        {"clés en plus ignorées", {}, {}, R"({"JETON": "abc", "note": 1, "URL_RECEPTION": "https://r.exemple"})",
         "https://r.exemple", "abc"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const auto r = releve::envoi::resoudre_reglages(c.env_url, c.env_jeton, c.config);
        EXPECT_EQ(r.url_reception, c.url);
        EXPECT_EQ(r.jeton, c.jeton);
    }
}

TEST(Reglages, UneConfigurationInutilisableDitPourquoi) {
    const std::string complete = R"({"URL_RECEPTION": "https://r.exemple", "JETON": "abc"})";
    std::string utf16 = "\xFF\xFE";
    for (const char c : complete) utf16 += std::string{c, '\0'};
    const struct {
        const char* nom;
        std::string contenu;
        std::optional<std::string> probleme;
    } cas[] = {
        {"complète", complete, {}},
        {"clés du relevé seules", R"({"SOCIETE": "Dupont"})", {}},
        {"UTF-16 du Bloc-notes", utf16, "enregistré en UTF-16 : il doit l'être en UTF-8"},
        {"UTF-16 sans marque", utf16.substr(2), "enregistré en UTF-16 : il doit l'être en UTF-8"},
        {"trop grand", "{\"SOCIETE\": \"" + std::string(16 * 1024, 'x') + "\"}", "fichier de plus de 16 Kio"},
        {"UTF-8 invalide", "{\"SOCIETE\": \"\xC3\"}", "texte UTF-8 invalide"},
        {"JSON coupé", "{", "JSON invalide"},
        {"vide", "", "JSON invalide"},
        {"pas un objet", "[]", "ce n'est pas un objet JSON"},
        {"jeton nombre", R"({"URL_RECEPTION": "https://r.exemple", "JETON": 123})", "la clé JETON n'est pas un texte"},
        {"plages texte", R"({"PLAGES": "10.0.0.0/24"})", "la clé PLAGES n'est pas une liste de textes"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const auto complements = releve::envoi::resoudre_complements(c.contenu);
        EXPECT_EQ(complements.probleme, c.probleme);
        EXPECT_EQ(releve::envoi::configuration_illisible(complements),
                  c.probleme ? std::optional("La configuration d'envoi config_envoi.json est inutilisable (" +
                                             *c.probleme + ").")
                             : std::nullopt);
    }
    // No configuration at all is no problem: sending is simply off.
    EXPECT_EQ(releve::envoi::resoudre_complements(std::nullopt).probleme, std::nullopt);
}

TEST(Reglages, LesClesDuReleveAutomatiqueSontPrisesChacunePourElle) {
    const auto c = releve::envoi::resoudre_complements(
        R"({"PROXY": " http://p:3128 ", "SOCIETE": "Atelier Dupont", "PLAGES": [" 10.0.1.0/24", "", "10.0.2.0/24"]})");
    EXPECT_EQ(c.proxy, "http://p:3128");
    EXPECT_EQ(c.societe, "Atelier Dupont");
    EXPECT_EQ(c.plages, (std::vector<std::string>{"10.0.1.0/24", "10.0.2.0/24"}));
    const auto rien = releve::envoi::resoudre_complements(R"({"URL_RECEPTION": "https://r.exemple", "JETON": "abc"})");
    EXPECT_EQ(rien.proxy, std::nullopt);
    EXPECT_EQ(rien.societe, std::nullopt);
    EXPECT_TRUE(rien.plages.empty());
}

TEST(Reglages, ResolusUneFoisDepuisLEnvironnementEtLaConfigurationACoteDuProgramme) {
    const auto fichier = releve::plateforme::dossier_du_programme() / releve::envoi::FICHIER_CONFIG;
    const essai::Temporaire efface(fichier);
    essai::ecrire(fichier, R"({"URL_RECEPTION": "https://reception.exemple/api/releve", "JETON": "de la configuration"})");
    unsetenv("NUBRO_URL");
    setenv("NUBRO_JETON", "de l'environnement", 1);
    const auto& r = releve::envoi::reglages();
    EXPECT_EQ(releve::envoi::URL_RECEPTION(), "https://reception.exemple/api/releve");
    EXPECT_EQ(releve::envoi::JETON(), "de l'environnement");
    // Later changes are not seen: the values hold for the life of the process.
    setenv("NUBRO_URL", "", 1);
    EXPECT_EQ(&releve::envoi::reglages(), &r);
    EXPECT_EQ(releve::envoi::URL_RECEPTION(), "https://reception.exemple/api/releve");
}

TEST(Reglages, LExempleLivreAvecLeCodeNeContientQueLesDeuxClesVides) {
    const auto exemple = essai::lire(fs::path(RELEVE_SOURCES) / "config_envoi.json.exemple");
    const auto r = releve::envoi::resoudre_reglages({}, {}, exemple);
    EXPECT_EQ(r.url_reception, "");
    EXPECT_EQ(r.jeton, "");
    // Taken whole: both keys present, so a filled-in copy is used as such.
    std::string rempli = exemple;
    rempli.replace(rempli.find("\"\""), 2, "\"https://r.exemple\"");
    rempli.replace(rempli.rfind("\"\""), 2, "\"abc\"");
    const auto r2 = releve::envoi::resoudre_reglages({}, {}, rempli);
    EXPECT_EQ(r2.url_reception, "https://r.exemple");
    EXPECT_EQ(r2.jeton, "abc");
}

// ---------------------------------------------------------------------------------------------
// Hostile answers

TEST_F(Envoi, LeTexteDuServiceNeCommandePasLaConsole) {
    // Clearing the screen, colours, a window title, and a line of its own that would read as success.
    serveur_->repondre(essai::statut(500, "\x1b[2J\x1b[31mpanne\x1b]0;titre\x07\r\nTerminé : 3 copieur(s) lu(s), "
                                          "résultat transmis à NUBRO. Merci !"));
    EXPECT_EQ(echec<ErreurHttp>([&] { envoyer(); }),
              "HTTP 500 \\x1b[2J\\x1b[31mpanne\\x1b]0;titre\\x07\\r\\nTerminé : 3 copieur(s) lu(s), résultat "
              "transmis à NUBRO. Merci !");
}

TEST_F(Envoi, UneAcceptationAvantLaFinDuDocumentNEstPasUnEnvoi) {
    // 200 right after the headers, and the connection closed unread: far more than the socket
    // buffers hold never reached the service.
    serveur_->repondre(essai::mode("tot"));
    const std::string gros = "{\"x\": \"" + std::string(16u << 20, 'a') + "\"}";
    EXPECT_THROW(envoyer(gros), ErreurEnvoi);
    // A document that did go out whole before the same answer is accepted.
    EXPECT_NO_THROW(envoyer("{}"));
}

// ---------------------------------------------------------------------------------------------
// The office's proxy

using releve::envoi::ChoixProxy;
using releve::envoi::ParametresInternet;
using releve::envoi::Proxy;
using releve::envoi::ResultatScript;
using releve::envoi::SourcesProxy;

}  // namespace

namespace releve::envoi {
// A failed comparison shows the choice, not its bytes.
void PrintTo(const ChoixProxy& c, std::ostream* os) {
    *os << c.origine << " : ";
    if (!c.proxy) *os << "direct";
    else *os << c.proxy->nom() << " (" << c.proxy->utilisateur << ":" << c.proxy->mot_de_passe << ")";
}
}  // namespace releve::envoi

namespace {

TEST(Proxy, LaDecisionSuitLaPremiereSourceQuiSApplique) {
    const std::string service = "https://reception.nubro.fr/api/releve";
    const auto proxy = [](std::string hote, int port, std::string utilisateur = {}, std::string mdp = {}) {
        return std::optional<Proxy>(Proxy{std::move(hote), port, std::move(utilisateur), std::move(mdp)});
    };
    const auto env = [](std::optional<std::string> p, std::optional<std::string> exceptions = {}) {
        SourcesProxy s;
        s.https_proxy = std::move(p);
        s.no_proxy = std::move(exceptions);
        return s;
    };
    const auto windows = [](std::optional<std::string> p, std::optional<std::string> exceptions = {},
                            std::optional<ResultatScript> script = {}) {
        SourcesProxy s;
        s.internet = ParametresInternet{script.has_value(), {}, std::move(p), std::move(exceptions)};
        s.script = std::move(script);
        s.https_proxy = "http://jamais.pris:1";  // Windows' settings are the system's there
        return s;
    };
    const auto avec_config = [](SourcesProxy s, std::string c) {
        s.configuration = std::move(c);
        return s;
    };
    const struct {
        const char* nom;
        SourcesProxy sources;
        std::string url;
        std::optional<Proxy> proxy;
        std::string origine;
    } cas[] = {
        {"rien", {}, service, {}, "environnement"},
        {"https_proxy", env("http://p.bureau:3128"), service, proxy("p.bureau", 3128), "environnement"},
        {"sans schéma ni port", env("P.Bureau"), service, proxy("p.bureau", 80), "environnement"},
        // Without a port, http://'s own whatever the host's form.
        {"sans port : nom", env("http://p.bureau/"), service, proxy("p.bureau", 80), "environnement"},
        {"sans port : IPv4", env("http://10.0.0.1"), service, proxy("10.0.0.1", 80), "environnement"},
        {"sans port : IPv6", env("http://[FD00::1]"), service, proxy("fd00::1", 80), "environnement"},
        {"sans port : IPv6 sans schéma", env("[fd00::1]/"), service, proxy("fd00::1", 80), "environnement"},
        {"sans port : IPv6 et identifiant", env("http://agent:mdp@[fd00::1]"), service,
         proxy("fd00::1", 80, "agent", "mdp"), "environnement"},
        {"sans port : IPv4 et identifiant", avec_config({}, "agent:mdp@10.0.0.1"), service,
         proxy("10.0.0.1", 80, "agent", "mdp"), "configuration"},
        {"sans port : Windows, IPv6", windows("https=[fd00::1]"), service, proxy("fd00::1", 80), "windows"},
        {"IPv6 et port", env("http://[fd00::1]:3128"), service, proxy("fd00::1", 3128), "environnement"},
        {"Basic, échappements décodés", env("http://agent:m%40t%3Ade@p:8080/"), service,
         proxy("p", 8080, "agent", "m@t:de"), "environnement"},
        {"no_proxy d'un domaine", env("p:1", "localhost,.nubro.fr"), service, {}, "exception"},
        {"no_proxy sans point", env("p:1", "nubro.fr"), service, {}, "exception"},
        {"no_proxy d'un autre domaine", env("p:1", "bro.fr,nubro.fr.autre"), service, proxy("p", 1), "environnement"},
        {"no_proxy étoile", env("p:1", "*"), service, {}, "exception"},
        {"no_proxy réseau", env("p:1", "10.0.0.0/8"), "https://10.1.2.3/api", {}, "exception"},
        {"no_proxy réseau voisin", env("p:1", "10.0.0.0/8"), "https://11.1.2.3/api", proxy("p", 1), "environnement"},
        {"la configuration l'emporte", avec_config(env("p:1"), "http://c:3128"), service, proxy("c", 3128),
         "configuration"},
        {"configuration vide : direct", avec_config(env("p:1"), ""), service, {}, "configuration"},
        {"configuration direct", avec_config(windows("p:1"), " direct "), service, {}, "configuration"},
        {"Windows, proxy fixe", windows("p.bureau:8080", "<local>;*.interne"), service, proxy("p.bureau", 8080),
         "windows"},
        {"Windows, exception à motif", windows("p:8080", "<local>;*.interne"), "https://srv.interne/a", {}, "exception"},
        {"Windows, <local>", windows("p:8080", "<local>"), "https://intranet:8443/a", {}, "exception"},
        {"Windows, proxy par protocole", windows("http=a:1;https=b:2"), service, proxy("b", 2), "windows"},
        {"Windows, http seulement", windows("http=a:1"), service, {}, "windows"},
        {"Windows, rien de réglé", windows({}), service, {}, "windows"},
        {"script : premier de la liste", windows("fixe:1", {}, ResultatScript{"s1:3128;s2:3128", {}}), service,
         proxy("s1", 3128), "script"},
        {"script : forme PROXY", windows({}, {}, ResultatScript{"PROXY s:8080; DIRECT", {}}), service, proxy("s", 8080),
         "script"},
        {"script : DIRECT", windows("fixe:1", {}, ResultatScript{"DIRECT", {}}), service, {}, "script"},
        {"script : aucun proxy", windows("fixe:1", {}, ResultatScript{}), service, {}, "script"},
        {"script : exception", windows({}, {}, ResultatScript{"s:1", "*.nubro.fr"}), service, {}, "script"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const auto choix = releve::envoi::choisir_proxy(c.url, c.sources);
        EXPECT_EQ(choix, (ChoixProxy{c.proxy, c.origine}));
    }
}

TEST(Proxy, UnReglageIllisibleEstRefuseSansMontrerLeMotDePasse) {
    // Named by scheme and host at most: a password typed in the wrong place may stand anywhere
    // else, the port's place included. When the host itself cannot be told, nothing is shown.
    const struct {
        const char* texte;
        const char* message;
    } cas[] = {
        {"socks5://p:1080", "proxy « socks5://p » illisible : seul un proxy http:// est accepté"},
        {"https://p:1080", "proxy « https://p » illisible : seul un proxy http:// est accepté"},
        {"http://p:0", "proxy « http://p » illisible : port de 1 à 65535 attendu"},
        {"http://p:70000", "proxy « http://p » illisible : port de 1 à 65535 attendu"},
        {"http://p:", "proxy « http://p » illisible : port de 1 à 65535 attendu"},
        {"http://:8080", "proxy illisible : nom du proxy absent"},
        {"http://p:1/chemin", "proxy « http://p » illisible : un chemin n'a pas sa place ici"},
        {"http://p\r\nX: 1:8080", "proxy illisible : nom du proxy invalide"},
        {"http://[fd00::1]x", "proxy « http://[fd00::1] » illisible : port de 1 à 65535 attendu"},
        // A password in the setting, and the setting wrong around it.
        {"http://agent:s3cret@p:abc", "proxy « http://p » illisible : port de 1 à 65535 attendu"},
        {"http://agent:s3cret/p:3128", "proxy « http://agent » illisible : un chemin n'a pas sa place ici"},
        {"http://agent:s3/cret@p:3128", "proxy « http://agent » illisible : un chemin n'a pas sa place ici"},
        {"agent:s3cret", "proxy « agent » illisible : port de 1 à 65535 attendu"},
        {"http://agent:s3cr%40t", "proxy « http://agent » illisible : port de 1 à 65535 attendu"},
        {"http://agent:s3cret@", "proxy illisible : nom du proxy absent"},
        {"http://agent:s3cret@p q:3128", "proxy illisible : nom du proxy invalide"},
        {"http://agent:s3cret@[fd00::1", "proxy illisible : adresse IPv6 sans « ] »"},
        {"http://[agent:s3cret]:3128", "proxy illisible : adresse IPv6 invalide"},
        {"socks5://agent:s3cret@p:1080", "proxy « socks5://p » illisible : seul un proxy http:// est accepté"},
        {"agent:s3cret://p:3128", "proxy illisible : seul un proxy http:// est accepté"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.texte);
        const auto message = echec<ErreurEnvoi>([&] { releve::envoi::lire_proxy(c.texte); });
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(message.find("cret"), std::string::npos);
        // The same through every source the choice reads.
        SourcesProxy configuration, environnement, windows;
        configuration.configuration = c.texte;
        environnement.https_proxy = c.texte;
        windows.internet = ParametresInternet{false, {}, "http=a:1;https=" + std::string(c.texte), {}};
        for (const auto* s : {&configuration, &environnement, &windows})
            EXPECT_EQ(echec<ErreurEnvoi>([&] { releve::envoi::choisir_proxy("https://r.nubro.fr/", *s); }), c.message);
    }
    EXPECT_EQ(releve::envoi::lire_proxy("http://agent:secret@p:3128").nom(), "http://p:3128");
}

// Puts a variable for the scope, and takes it away after.
class Variable {
public:
    Variable(const char* nom, const std::string& valeur) : nom_(nom) { setenv(nom, valeur.c_str(), 1); }
    ~Variable() { unsetenv(nom_); }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

private:
    const char* nom_;
};

TEST_F(Envoi, LEnvoiPasseParLeProxyDansUnTunnelSansQueLeJetonYSoitEnClair) {
    const std::string corps = R"({"societe": "Atelier Dupont"})";
    int attendues = 0;
    for (const std::string mode : {"ouvert", "basic:agent:m@t de passe"}) {
        SCOPED_TRACE(mode);
        essai::ProxyEssai proxy(mode);
        auto d = delais();
        d.proxy = mode == "ouvert" ? proxy.adresse() : "http://agent:m%40t%20de%20passe@" + proxy.adresse();
        EXPECT_NO_THROW(envoyer(corps, d));
        EXPECT_EQ(serveur_->requetes(), ++attendues);
        EXPECT_EQ(serveur_->corps(attendues), corps);
        EXPECT_EQ(proxy.connect(), "CONNECT 127.0.0.1:" + std::to_string(serveur_->port()) + " HTTP/1.1\n");
        // What the proxy saw in clear is the CONNECT and the TLS records: no token, no document.
        const auto vu = proxy.vu();
        EXPECT_EQ(vu.find(jeton_), std::string::npos);
        EXPECT_EQ(vu.find("Bearer"), std::string::npos);
        EXPECT_EQ(vu.find("Atelier Dupont"), std::string::npos);
    }
}

TEST_F(Envoi, LeProxyDeLEnvironnementEtSesExceptions) {
    essai::ProxyEssai proxy("ouvert");
    const Variable https_proxy("https_proxy", "http://" + proxy.adresse());
    EXPECT_NO_THROW(envoyer());
    EXPECT_NE(proxy.connect(), "");
    {
        const Variable no_proxy("no_proxy", "localhost, 127.0.0.1");
        EXPECT_NO_THROW(envoyer());
    }
    // The configuration's "" goes direct whatever the environment says.
    auto d = delais();
    d.proxy = "";
    EXPECT_NO_THROW(envoyer("{}", d));
    EXPECT_EQ(serveur_->requetes(), 3);
    EXPECT_EQ(serveur_->connexions(), 3);
    const auto connect = proxy.connect();
    EXPECT_EQ(std::count(connect.begin(), connect.end(), '\n'), 1) << connect;
}

TEST_F(Envoi, UnProxyQuiRefuseEstNommeDansLeMessage) {
    essai::ProxyEssai refus("refus");
    essai::ProxyEssai basic("basic:agent:secret");
    const auto libre = essai::port_libre();
    const struct {
        const char* nom;
        std::string reglage, message;
    } cas[] = {
        {"refus", refus.adresse(),
         "le proxy http://127.0.0.1:" + std::to_string(refus.port()) +
             " a refusé le passage vers le service (réponse 403)"},
        {"sans identifiant", basic.adresse(),
         "le proxy http://127.0.0.1:" + std::to_string(basic.port()) + " demande une authentification (407)"},
        {"mauvais mot de passe", "http://agent:faux-secret@" + basic.adresse(),
         "le proxy http://127.0.0.1:" + std::to_string(basic.port()) + " a refusé l'identifiant donné (407)"},
        {"injoignable", "127.0.0.1:" + std::to_string(libre),
         "le proxy http://127.0.0.1:" + std::to_string(libre) + " ne répond pas (connexion impossible)"},
        {"illisible", "socks5://127.0.0.1:1080", "proxy « socks5://127.0.0.1 » illisible : seul un proxy http:// "
                                                  "est accepté"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        auto d = delais();
        d.proxy = c.reglage;
        EXPECT_EQ(echec<ErreurEnvoi>([&] { envoyer("{}", d); }), c.message);
    }
    EXPECT_EQ(serveur_->connexions(), 0);
}

}  // namespace
