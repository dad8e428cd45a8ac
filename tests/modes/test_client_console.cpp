// The client mode through the console binary, as a customer runs it: no address on the command
// line, answers typed on standard input, simulated devices and a loopback HTTPS reception
// service. This binary runs in a network namespace of its own (test_client_isolement.hpp):
// the devices, the service and every run of the console tool live there, where this computer's
// local range cannot be found and nothing can leave.
//
// Each run uses a copy of the console tool in a folder of its own, beside which lie the
// sending configuration of the test and, as the program's root certificates, the certificate
// authority made for the test: the upload takes the same path as in the field.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "agent/agent_test.hpp"
#include "commun/plateforme.hpp"
#include "commun/version.hpp"
#include "envoi/envoi.hpp"
#include "envoi/serveur_essai.hpp"
#include "modes/test_client_isolement.hpp"
#include "outils/simulateur.hpp"
#include "reseau/plage.hpp"

extern char** environ;

using namespace releve;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using Horloge = std::chrono::steady_clock;

namespace {

constexpr int PORT = 16161;
const std::string PORT_TEXTE = std::to_string(PORT);
const std::string EGAL(70, '=');
const std::string JETON = "5e0c1f0d9a7b4c2e8f6a1b3d5c7e9f0a2b4c6d8e0f1a3b5c";

const std::string BANNIERE = EGAL + "\n Nubro Zidoviz - Relevé des copieurs\n" + EGAL +
                             "\nCe programme lit (sans rien modifier) les copieurs de votre réseau,\n"
                             "puis transmet le résultat à NUBRO. Il ne change aucun réglage.\n\n";
const std::string Q_SOCIETE = "Nom de votre société : ";
const std::string Q_PLAGE = "Réseau non détecté. Tapez la plage à analyser (ex. 192.168.1.0/24) : ";
const std::string Q_ADRESSE = "Aucun copieur trouvé. Si vous connaissez son adresse IP, tapez-la (sinon Entrée) : ";
const std::string Q_FIN = "\nAppuyez sur Entrée pour fermer cette fenêtre.";

// The runs inherit this process's environment: nothing of the developer's may steer them.
class EnvironnementPropre : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", envoi::VARIABLE_URL,
                              envoi::VARIABLE_JETON})
            ::unsetenv(v);
    }
};
::testing::Environment* const PROPRE = ::testing::AddGlobalTestEnvironment(new EnvironnementPropre);

std::vector<std::string> cles(const Json& objet) {
    std::vector<std::string> r;
    for (const auto& [cle, valeur] : objet.items()) r.push_back(cle);
    return r;
}

std::vector<fs::path> fichiers_de(const fs::path& dossier) {
    std::vector<fs::path> r;
    if (fs::exists(dossier))
        for (const auto& e : fs::directory_iterator(dossier)) r.push_back(e.path());
    return r;
}

// The console tool started in the background, for what a test must do while it runs (Ctrl+C).
class Processus {
public:
    Processus(const fs::path& programme, const std::vector<std::string>& args) {
        static const bool sigpipe_ignore = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
        (void)sigpipe_ignore;
        int tubes[3][2];
        for (auto& t : tubes) {
            if (::pipe2(t, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, tubes[0][0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, tubes[1][1], 1);
        ::posix_spawn_file_actions_adddup2(&actions, tubes[2][1], 2);
        posix_spawnattr_t attributs;
        ::posix_spawnattr_init(&attributs);
        sigset_t defaut;
        sigemptyset(&defaut);
        sigaddset(&defaut, SIGINT);
        sigaddset(&defaut, SIGPIPE);
        ::posix_spawnattr_setsigdefault(&attributs, &defaut);
        ::posix_spawnattr_setflags(&attributs, POSIX_SPAWN_SETSIGDEF);
        std::vector<std::string> textes{programme.string()};
        textes.insert(textes.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& t : textes) argv.push_back(t.data());
        argv.push_back(nullptr);
        const int r = ::posix_spawn(&pid_, programme.c_str(), &actions, &attributs, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributs);
        ::close(tubes[0][0]);
        ::close(tubes[1][1]);
        ::close(tubes[2][1]);
        entree_ = tubes[0][1];
        sortie_ = tubes[1][0];
        erreurs_ = tubes[2][0];
        if (r != 0) throw std::runtime_error("impossible de lancer " + programme.string());
    }
    ~Processus() {
        fermer_entree();
        if (pid_ > 0 && statut_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {sortie_, erreurs_})
            if (fd >= 0) ::close(fd);
    }
    Processus(const Processus&) = delete;
    Processus& operator=(const Processus&) = delete;

    void ecrire(const std::string& texte) {
        ASSERT_EQ(::write(entree_, texte.data(), texte.size()), static_cast<ssize_t>(texte.size()));
    }
    void fermer_entree() {
        if (entree_ >= 0) ::close(entree_);
        entree_ = -1;
    }
    void interrompre() const { ::kill(pid_, SIGINT); }

    // Reads the outputs until `motif` shows in standard output; false after the deadline.
    bool attendre_sortie(const std::string& motif, std::chrono::seconds limite) {
        const auto fin = Horloge::now() + limite;
        while (sortie.find(motif) == std::string::npos) {
            if (Horloge::now() >= fin || !lire_un_peu(100ms)) return sortie.find(motif) != std::string::npos;
        }
        return true;
    }
    // Waits for the end; the exit status, or -1 when it is still running at the deadline.
    int attendre_fin(std::chrono::seconds limite) {
        const auto fin = Horloge::now() + limite;
        while (Horloge::now() < fin) {
            lire_un_peu(50ms);
            int brut = 0;
            if (::waitpid(pid_, &brut, WNOHANG) == pid_) {
                while (lire_un_peu(0ms)) {
                }
                statut_ = WIFEXITED(brut) ? WEXITSTATUS(brut) : 128 + WTERMSIG(brut);
                return statut_;
            }
        }
        return -1;
    }

    std::string sortie;
    std::string erreurs;

private:
    // One poll of both outputs; false once both are closed.
    bool lire_un_peu(std::chrono::milliseconds attente) {
        std::array<pollfd, 2> p{{{sortie_, POLLIN, 0}, {erreurs_, POLLIN, 0}}};
        if (sortie_ < 0 && erreurs_ < 0) return false;
        if (::poll(p.data(), p.size(), static_cast<int>(attente.count())) <= 0) return true;
        const auto lire_dans = [](int& fd, short revents, std::string& dans) {
            if (fd < 0 || (revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
            std::array<char, 4096> tampon{};
            const auto n = ::read(fd, tampon.data(), tampon.size());
            if (n > 0) dans.append(tampon.data(), static_cast<std::size_t>(n));
            else if (n == 0) {
                ::close(fd);
                fd = -1;
            }
        };
        lire_dans(sortie_, p[0].revents, sortie);
        lire_dans(erreurs_, p[1].revents, erreurs);
        return sortie_ >= 0 || erreurs_ >= 0;
    }

    pid_t pid_ = -1;
    int statut_ = -1;
    int entree_ = -1, sortie_ = -1, erreurs_ = -1;
};

// Printers at 127.0.66.1 to 127.0.66.n, all on the first one's port.
std::vector<std::unique_ptr<essais::AgentTest>> imprimantes(int n) {
    std::vector<std::unique_ptr<essais::AgentTest>> agents;
    for (int i = 1; i <= n; ++i) {
        agents.push_back(std::make_unique<essais::AgentTest>("127.0.66." + std::to_string(i),
                                                             agents.empty() ? 0 : agents[0]->port()));
        agents.back()->texte("1.3.6.1.2.1.1.1.0", "Imprimante").entier("1.3.6.1.2.1.43.5.1.1.1.1", 1);
    }
    return agents;
}

void silence_apres_le_balayage(essais::AgentTest& agent) {
    agent.modifier([](auto& c) { c.repondre_au_plus = 1; });
}

// Types the company and `plage`, then Ctrl+C once the console shows `attendu` and `pret` has
// returned. The exit status; -1 when `attendu` never showed or the program outlives 15 s.
int ctrl_c_apres(Processus& p, const std::string& plage, const std::string& attendu,
                 const std::function<void()>& pret) {
    p.ecrire("Société\n" + plage + "\n");
    p.fermer_entree();
    if (!p.attendre_sortie(attendu, 60s)) {
        ADD_FAILURE() << "jamais affiché : " << attendu << "\n" << p.sortie;
        return -1;
    }
    pret();
    p.interrompre();
    return p.attendre_fin(15s);
}

std::function<void()> pause(std::chrono::milliseconds d) {
    return [d] { std::this_thread::sleep_for(d); };
}

class ClientEnConsole : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certificats_ = new essai::Certificats(); }
    static void TearDownTestSuite() {
        delete certificats_;
        certificats_ = nullptr;
    }

    void SetUp() override {
        fs::create_directories(programme_dossier());
        fs::create_directories(sortie_dossier());
        fs::copy_file(essais::binaire(), programme(), fs::copy_options::overwrite_existing);
        fs::permissions(programme(), fs::perms::owner_all);
        fs::copy_file(certificats_->ac(), programme_dossier() / envoi::FICHIER_RACINES);
    }

    fs::path programme_dossier() const { return dossier_.chemin() / "programme"; }
    fs::path programme() const { return programme_dossier() / "releve_snmp"; }
    fs::path sortie_dossier() const { return dossier_.chemin() / "sortie"; }
    std::string sortie_texte() const { return sortie_dossier().string(); }

    // Sending configured as NUBRO delivers it: the file beside the program.
    void configurer_envoi(const essai::Serveur& serveur) const {
        essai::ecrire(programme_dossier() / envoi::FICHIER_CONFIG,
                      R"({"URL_RECEPTION": ")" + serveur.url() + R"(", "JETON": ")" + JETON + R"("})");
    }

    // The client mode: no address, the answers on standard input (closed once written).
    essais::Execution client(const std::string& reponses, std::vector<std::string> args = {},
                             const essais::Environnement& env = {}) const {
        args.insert(args.end(), {"--port", PORT_TEXTE, "--dossier", sortie_texte()});
        return essais::lancer(programme().string(), args, reponses, false, env);
    }

    // The options of a client-mode run whose readings wait 30 s for a silent device.
    std::vector<std::string> attentes_longues(int port) const {
        return {"--port", std::to_string(port), "--delai", "30", "--dossier", sortie_texte()};
    }

    static inline essai::Certificats* certificats_ = nullptr;
    essais::DossierTemporaire dossier_;
};

// The summary that the direct reading prints for one address, by the same program.
std::string resume_en_lecture_directe(const fs::path& programme, const std::string& ip, const fs::path& dossier) {
    const auto r = essais::lancer(programme.string(), {ip, "--port", PORT_TEXTE, "--dossier", dossier.string()});
    EXPECT_EQ(r.statut, 0) << r.erreurs;
    const std::string debut = "\nLecture de " + ip + " ...\n";
    const auto d = r.sortie.find(debut);
    const auto f = r.sortie.rfind("\nRésultat complet (brut) enregistré dans : ");
    if (d != 0 || f == std::string::npos) {
        ADD_FAILURE() << r.sortie;
        return {};
    }
    return r.sortie.substr(debut.size(), f - debut.size());
}

TEST_F(ClientEnConsole, LeResultatEstTransmisEtRienNEstEnregistre) {
    essais::Simulateur canon(essais::donnees("canon_couleur.snmprec"), "127.0.66.31", PORT);
    essais::Simulateur routeur(essais::donnees("routeur.snmprec"), "127.0.66.32", PORT);
    essai::Serveur serveur(*certificats_);
    configurer_envoi(serveur);

    const auto r = client("Société Électrique\n127.0.66.30-127.0.66.33\n");

    ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    EXPECT_EQ(r.erreurs, "");
    EXPECT_TRUE(r.sortie.ends_with("\n\n" + EGAL + "\nEnvoi du résultat à NUBRO ...\n"
                                   "Terminé : 1 copieur(s) lu(s), résultat transmis à NUBRO. Merci !\n" +
                                   EGAL + "\n" + Q_FIN))
        << r.sortie;
    EXPECT_TRUE(fichiers_de(sortie_dossier()).empty());
    EXPECT_EQ(r.sortie.find(JETON), std::string::npos);

    ASSERT_EQ(serveur.requetes(), 1);
    const auto entetes = serveur.entetes();
    EXPECT_TRUE(entetes.starts_with("POST /api/releve HTTP/1.1\r\n")) << entetes;
    EXPECT_NE(entetes.find("\r\nAuthorization: Bearer " + JETON + "\r\n"), std::string::npos) << entetes;
    EXPECT_NE(entetes.find("\r\nContent-Type: application/json; charset=utf-8\r\n"), std::string::npos) << entetes;

    // The one-line document, accents as themselves.
    const auto corps = serveur.corps();
    EXPECT_EQ(corps.find('\n'), std::string::npos);
    EXPECT_TRUE(corps.starts_with(R"({"date": ")")) << corps.substr(0, 100);
    EXPECT_NE(corps.find(R"(", "societe": "Société Électrique", "pc": ")"), std::string::npos);
    const auto doc = Json::parse(corps);
    EXPECT_EQ(cles(doc), (std::vector<std::string>{"date", "societe", "pc", "systeme", "plage", "version_programme",
                                                   "identifiant", "machines"}));
    EXPECT_TRUE(std::regex_match(doc["date"].get<std::string>(), std::regex(R"(\d{4}-\d{2}-\d{2}_\d{6})")));
    EXPECT_FALSE(doc["pc"].get<std::string>().empty());
    EXPECT_FALSE(doc["systeme"].get<std::string>().empty());
    EXPECT_EQ(doc["plage"], "127.0.66.30-127.0.66.33");
    EXPECT_EQ(doc["version_programme"], VERSION_PROGRAMME);
    ASSERT_EQ(doc["machines"].size(), 2u);

    // The printer keeps what the direct reading prints for it; the router loses its raw values.
    const auto& copieur = doc["machines"][0];
    EXPECT_EQ(copieur["ip"], "127.0.66.31");
    EXPECT_TRUE(copieur.contains("brut"));
    EXPECT_EQ(cles(copieur).back(), "resume_texte");
    EXPECT_EQ(copieur["resume_texte"], resume_en_lecture_directe(programme(), "127.0.66.31", dossier_.chemin() / "d"));
    const auto& routeur_lu = doc["machines"][1];
    EXPECT_EQ(routeur_lu["ip"], "127.0.66.32");
    EXPECT_EQ(routeur_lu["repond"], true);
    EXPECT_FALSE(routeur_lu.contains("brut"));
    EXPECT_FALSE(routeur_lu.contains("resume_texte"));
}

TEST_F(ClientEnConsole, UnEnvoiRefuseLaisseLeFichier) {
    essais::Simulateur canon(essais::donnees("canon_couleur.snmprec"), "127.0.66.31", PORT);
    essai::Serveur serveur(*certificats_);
    serveur.repondre(essai::statut(500, "panne du service"));

    // The environment alone configures sending here.
    const auto r = client("Société\n127.0.66.31\n", {},
                          {{envoi::VARIABLE_URL, serveur.url()}, {envoi::VARIABLE_JETON, JETON}});

    ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    const auto fichiers = fichiers_de(sortie_dossier());
    ASSERT_EQ(fichiers.size(), 1u);
    EXPECT_TRUE(r.sortie.ends_with("\n" + EGAL + "\nEnvoi du résultat à NUBRO ...\n"
                                   "L'envoi n'a pas pu se faire (HTTP 500 panne du service).\n"
                                   "Le résultat est enregistré dans ce fichier :\n  " +
                                   fichiers[0].string() + "\nMerci de l'envoyer par mail à NUBRO (en pièce jointe).\n" +
                                   EGAL + "\n" + Q_FIN))
        << r.sortie;
    // The same document, sent and then kept.
    ASSERT_EQ(serveur.requetes(), 1);
    const auto envoye = Json::parse(serveur.corps());
    const auto garde = Json::parse(plateforme::lire_fichier(fichiers[0]));
    EXPECT_EQ(garde, envoye);
    EXPECT_EQ(fichiers[0].filename().string(), "NUBRO_releve_" + garde["date"].get<std::string>() + ".json");
    EXPECT_EQ(garde["machines"].size(), 1u);
}

TEST_F(ClientEnConsole, LeTexteDUnRefusNeForgeRienALaConsole) {
    essai::Serveur serveur(*certificats_);
    serveur.repondre(essai::statut(500, "\x1b[2J\x1b]0;titre\x07\x1b[32m\r\nTerminé : 9 copieur(s) lu(s), résultat "
                                        "transmis à NUBRO. Merci !\n"));
    configurer_envoi(serveur);

    const auto r = client("Société\n127.0.66.40/32\n\n", {"--delai", "0.3"});

    ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    EXPECT_EQ(r.sortie.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.sortie.find("\nTerminé"), std::string::npos);
    EXPECT_NE(r.sortie.find("\nL'envoi n'a pas pu se faire (HTTP 500 \\x1b[2J\\x1b]0;titre\\x07\\x1b[32m\\r\\nTerminé : 9 "
                            "copieur(s) lu(s), résultat transmis à NUBRO. Merci !\\n).\nLe résultat est enregistré"),
              std::string::npos)
        << r.sortie;
    EXPECT_EQ(fichiers_de(sortie_dossier()).size(), 1u);
}

TEST_F(ClientEnConsole, UneConfigurationEnUtf16EstSignaleeEtLeFichierEnregistre) {
    essai::Serveur serveur(*certificats_);
    std::string utf16 = "\xFF\xFE";
    for (const char c : R"({"URL_RECEPTION": ")" + serveur.url() + R"(", "JETON": ")" + JETON + "\"}")
        utf16 += std::string{c, '\0'};
    essai::ecrire(programme_dossier() / envoi::FICHIER_CONFIG, utf16);

    const auto r = client("Société\n127.0.66.40/32\n\n", {"--delai", "0.3"});

    ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    EXPECT_NE(r.sortie.find("\n" + EGAL + "\nLa configuration d'envoi config_envoi.json est inutilisable (enregistré en "
                            "UTF-16 : il doit l'être en UTF-8).\nLe résultat est enregistré dans ce fichier :\n"),
              std::string::npos)
        << r.sortie;
    EXPECT_EQ(serveur.connexions(), 0);
    EXPECT_EQ(fichiers_de(sortie_dossier()).size(), 1u);
}

TEST_F(ClientEnConsole, UnJetonTropCourtNEnvoieRienEtLeFichierEstEnregistre) {
    essais::Simulateur canon(essais::donnees("canon_couleur.snmprec"), "127.0.66.31", PORT);
    essai::Serveur serveur(*certificats_);
    essai::ecrire(programme_dossier() / envoi::FICHIER_CONFIG,
                  R"({"URL_RECEPTION": ")" + serveur.url() + R"(", "JETON": "t"})");

    const auto r = client("Société\n127.0.66.31\n");

    ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    const auto fichiers = fichiers_de(sortie_dossier());
    ASSERT_EQ(fichiers.size(), 1u);
    EXPECT_TRUE(r.sortie.ends_with("\n" + EGAL +
                                   "\nEnvoi impossible : le jeton d'accès fait moins de 8 caractères (configuration "
                                   "d'envoi à corriger).\nLe résultat est enregistré dans ce fichier :\n  " +
                                   fichiers[0].string() + "\nMerci de l'envoyer par mail à NUBRO (en pièce jointe).\n" +
                                   EGAL + "\n" + Q_FIN))
        << r.sortie;
    EXPECT_EQ(serveur.connexions(), 0);
}

// The exact console of a run without sending, against the transcript kept with the tests
// (the run's horodatage and the result folder replaced by marks).
TEST_F(ClientEnConsole, TranscriptionDUneCourse) {
    essais::Simulateur canon(essais::donnees("canon_couleur.snmprec"), "127.0.66.31", PORT);
    essais::Simulateur routeur(essais::donnees("routeur.snmprec"), "127.0.66.32", PORT);

    const auto r = client("Atelier Dupont\n 127.0.66.30-127.0.66.33 \n", {}, {{envoi::VARIABLE_URL, ""}});

    ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    EXPECT_EQ(r.erreurs, "");
    const auto fichiers = fichiers_de(sortie_dossier());
    ASSERT_EQ(fichiers.size(), 1u);
    const auto doc = Json::parse(plateforme::lire_fichier(fichiers[0]));
    const auto horodatage = doc["date"].get<std::string>();
    EXPECT_EQ(doc["plage"], "127.0.66.30-127.0.66.33");  // as typed, trimmed
    EXPECT_EQ(doc["societe"], "Atelier Dupont");

    std::string transcription = r.sortie;
    for (const auto& [motif, marque] : {std::pair{sortie_texte(), std::string("<DOSSIER>")},
                                        std::pair{horodatage, std::string("<HORODATAGE>")}}) {
        for (auto p = transcription.find(motif); p != std::string::npos; p = transcription.find(motif, p))
            transcription.replace(p, motif.size(), marque);
    }
    const auto attendue = plateforme::lire_fichier(fs::path(RELEVE_TRANSCRIPTIONS) / "transcription_client.txt");
    EXPECT_EQ(transcription, attendue);
}

TEST_F(ClientEnConsole, RienTrouvePersonneATaperLeDocumentVideEstTransmis) {
    essai::Serveur serveur(*certificats_);
    configurer_envoi(serveur);

    const auto r = client("\n127.0.66.40/32\n\n", {"--delai", "0.3"});

    ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    EXPECT_TRUE(r.sortie.ends_with("Recherche en cours sur 1 adresses (cela peut prendre quelques secondes)...\n"
                                   "0 équipement(s) répondent en SNMP.\n" + Q_ADRESSE +
                                   "Aucun copieur n'a répondu. Il faut peut-être activer le SNMP sur le copieur :\n"
                                   "merci de prévenir NUBRO, qui vous guidera.\n\n" + EGAL +
                                   "\nEnvoi du résultat à NUBRO ...\n"
                                   "Terminé : 0 copieur(s) lu(s), résultat transmis à NUBRO. Merci !\n" + EGAL + "\n" +
                                   Q_FIN))
        << r.sortie;
    ASSERT_EQ(serveur.requetes(), 1);
    const auto doc = Json::parse(serveur.corps());
    EXPECT_EQ(doc["societe"], "(non indiqué)");
    EXPECT_EQ(doc["plage"], "127.0.66.40/32");
    EXPECT_EQ(doc["machines"], Json::array());
    EXPECT_TRUE(fichiers_de(sortie_dossier()).empty());
}

TEST_F(ClientEnConsole, UneAdressePubliqueTapeeEstRefusee) {
    essai::Serveur serveur(*certificats_);
    configurer_envoi(serveur);

    const auto r = client("Société\n127.0.66.40/32\n8.8.8.8\n", {"--delai", "0.3"});

    EXPECT_EQ(r.statut, 2) << r.sortie << r.erreurs;
    EXPECT_TRUE(r.sortie.ends_with("0 équipement(s) répondent en SNMP.\n" + Q_ADRESSE +
                                   "Erreur : 8.8.8.8 n'est pas une adresse de réseau local : refusé par sécurité.\n" +
                                   Q_FIN))
        << r.sortie;
    EXPECT_EQ(r.sortie.find("Lecture de"), std::string::npos);
    EXPECT_EQ(serveur.requetes(), 0);
    EXPECT_TRUE(fichiers_de(sortie_dossier()).empty());
}

TEST_F(ClientEnConsole, EntreeFermeeRienAFaire) {
    // Here this computer's range cannot be found (its host name resolves to loopback, and there
    // is no other network): the range question comes, and nobody answers it.
    ASSERT_FALSE(reseau::plage_locale().has_value()) << *reseau::plage_locale();

    const auto r = client("");

    EXPECT_EQ(r.statut, 1) << r.erreurs;
    EXPECT_EQ(r.sortie, BANNIERE + Q_SOCIETE + Q_PLAGE + "Rien à faire. Contactez NUBRO.\n" + Q_FIN);
    EXPECT_EQ(r.erreurs, "");
    EXPECT_TRUE(fichiers_de(sortie_dossier()).empty());
}

// The folder asked for cannot be made and the usual folder (here a home folder that does not
// exist) cannot be written either: the file goes to the system's temporary folder, and the user
// reads where. With no temporary folder either, nothing can be written: said plainly, status 1.
TEST_F(ClientEnConsole, SansBureauNiDossierPersonnelLeFichierVaAuDossierTemporaire) {
    const auto un_fichier = dossier_.chemin() / "un_fichier";
    std::ofstream(un_fichier) << "x";
    const auto impossible = un_fichier / "sous";
    const auto maison = dossier_.chemin() / "maison_absente";
    const auto temporaire = dossier_.chemin() / "temporaire";
    fs::create_directories(temporaire);
    const auto lancer = [&](const fs::path& tmpdir) {
        return essais::lancer(programme().string(),
                              {"--port", PORT_TEXTE, "--delai", "0.3", "--dossier", impossible.string()},
                              "Société\n127.0.66.40/32\n\n", false,
                              {{envoi::VARIABLE_URL, ""}, {"HOME", maison.string()}, {"TMPDIR", tmpdir.string()}});
    };

    auto r = lancer(temporaire);
    EXPECT_EQ(r.statut, 0) << r.erreurs;
    EXPECT_EQ(r.erreurs, "");
    const auto fichiers = fichiers_de(temporaire);
    ASSERT_EQ(fichiers.size(), 1u);
    EXPECT_TRUE(r.sortie.ends_with("\n" + EGAL + "\nImpossible d'écrire dans le dossier " + impossible.string() +
                                   " : le fichier est enregistré ailleurs.\nImpossible d'écrire dans le dossier " +
                                   maison.string() + " : le fichier est enregistré ailleurs.\n"
                                   "Le résultat est enregistré dans ce fichier :\n  " + fichiers[0].string() +
                                   "\nMerci de l'envoyer par mail à NUBRO (en pièce jointe).\n" + EGAL + "\n" + Q_FIN))
        << r.sortie;
    EXPECT_EQ(Json::parse(plateforme::lire_fichier(fichiers[0]))["societe"], "Société");

    r = lancer(dossier_.chemin() / "temporaire_absent");
    EXPECT_EQ(r.statut, 1) << r.erreurs;
    EXPECT_EQ(r.erreurs, "");
    const std::regex fin("\n" + EGAL + "\nLe résultat n'a pas pu être enregistré : aucun dossier ne l'accepte "
                         "\\(impossible de créer le dossier « " + impossible.string() + " » : [^\n]*\\)\\.\n"
                         "Merci de prévenir NUBRO en indiquant ce message\\.\n" + EGAL + "\n\nAppuyez sur Entrée pour "
                         "fermer cette fenêtre\\.$");
    EXPECT_TRUE(std::regex_search(r.sortie, fin)) << r.sortie;
    EXPECT_EQ(r.sortie.find("erreur inattendue"), std::string::npos) << r.sortie;
    EXPECT_FALSE(fs::exists(impossible));
    EXPECT_FALSE(fs::exists(maison));
}

// A sweep holds a handful of descriptors whatever its range: the largest range under a limit of
// 64 open files, and the whole client mode on a /24 under 256, the default of some systems.
TEST_F(ClientEnConsole, PeuDeDescripteursQuelleQueSoitLaPlage) {
    essais::Simulateur canon(essais::donnees("canon_couleur.snmprec"), "127.0.67.31", PORT);
    essais::Simulateur routeur(essais::donnees("routeur.snmprec"), "127.0.67.32", PORT);
    auto sous_limite = [&](const std::string& limite, const std::vector<std::string>& args, const std::string& entree) {
        std::vector<std::string> tout{"-c", "ulimit -n \"$0\" && exec \"$@\"", limite, programme().string()};
        tout.insert(tout.end(), args.begin(), args.end());
        return essais::lancer("/bin/sh", tout, entree, false, {{envoi::VARIABLE_URL, ""}});
    };

    const auto d = sous_limite("64", {"-d", "127.0.64.0-127.0.79.255", "--delai", "0.5", "--port", PORT_TEXTE,
                                      "--dossier", sortie_texte()}, "");
    ASSERT_EQ(d.statut, 0) << d.sortie << d.erreurs;
    EXPECT_EQ(d.erreurs, "");
    EXPECT_NE(d.sortie.find("Recherche en cours sur 4096 adresses (cela peut prendre quelques secondes)...\n\n"
                            "2 machine(s) répondent en SNMP :\n  127.0.67.31      Canon"),
              std::string::npos)
        << d.sortie;

    const auto c = sous_limite("256", {"--delai", "0.5", "--port", PORT_TEXTE, "--dossier", sortie_texte()},
                               "Société\n127.0.67.0/24\n");
    ASSERT_EQ(c.statut, 0) << c.sortie << c.erreurs;
    EXPECT_EQ(c.erreurs, "");
    EXPECT_NE(c.sortie.find("Recherche en cours sur 254 adresses (cela peut prendre quelques secondes)...\n"
                            "2 équipement(s) répondent en SNMP.\n"),
              std::string::npos)
        << c.sortie;
    EXPECT_NE(c.sortie.find("\n[2/2] Lecture de 127.0.67.32 " + std::string(57, '.') + " (pas une imprimante, ignoré)\n"),
              std::string::npos)
        << c.sortie;
    EXPECT_NE(c.sortie.find("Le résultat est enregistré dans ce fichier :"), std::string::npos) << c.sortie;
}

// A full disk under the chosen folder: the reading goes to the Desktop instead, and no cut file
// stays behind.
TEST_F(ClientEnConsole, DisquePleinLeFichierVaAuBureau) {
    essais::Simulateur canon(essais::donnees("canon_couleur.snmprec"), "127.0.66.31", PORT);
    const auto plein = dossier_.chemin() / "plein";
    const auto maison = dossier_.chemin() / "maison";
    fs::create_directories(plein);
    fs::create_directories(maison / "Desktop");

    const auto r = essais::lancer_sur_disque_plein(programme().string(), plein,
                                                   {"--port", PORT_TEXTE, "--dossier", plein.string()},
                                                   "Société\n127.0.66.31\n",
                                                   {{envoi::VARIABLE_URL, ""}, {"HOME", maison.string()}});

    if (r.statut == 77) GTEST_SKIP() << "pas de système de fichiers à soi ici : " << r.erreurs;
    ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    const auto fichiers = fichiers_de(maison / "Desktop");
    ASSERT_EQ(fichiers.size(), 1u);
    EXPECT_TRUE(r.sortie.ends_with("Impossible d'écrire dans le dossier " + plein.string() +
                                   " : le fichier est enregistré ailleurs.\nLe résultat est enregistré dans ce fichier :\n  " +
                                   fichiers[0].string() + "\nMerci de l'envoyer par mail à NUBRO (en pièce jointe).\n" +
                                   EGAL + "\n" + Q_FIN + "--- reste :\n"))
        << r.sortie;
    const auto doc = Json::parse(plateforme::lire_fichier(fichiers[0]));
    ASSERT_EQ(doc["machines"].size(), 1u);
    EXPECT_EQ(doc["machines"][0]["ip"], "127.0.66.31");
}

// Ctrl+C while a silent device is being read: the run stops at once (not after the 30-second
// waits), nothing is written, and the console still waits for Enter.
TEST_F(ClientEnConsole, CtrlCPendantLaLecture) {
    const auto agents = imprimantes(1);
    silence_apres_le_balayage(*agents[0]);

    Processus p(programme(), attentes_longues(agents[0]->port()));
    // 300 ms: well inside the reading's first wait.
    const int statut = ctrl_c_apres(p, "127.0.66.1", "[1/1] Lecture de 127.0.66.1 ", pause(300ms));

    EXPECT_EQ(statut, 1) << p.sortie << p.erreurs;
    EXPECT_TRUE(p.sortie.ends_with("\n[1/1] Lecture de 127.0.66.1 " + Q_FIN)) << p.sortie;
    EXPECT_EQ(p.erreurs, "");
    EXPECT_TRUE(fichiers_de(sortie_dossier()).empty());
}

// Ctrl+C while several devices are being read at once stops every reading, not only the one
// shown: the run ends at once, not after the others' 30-second waits.
TEST_F(ClientEnConsole, CtrlCArreteToutesLesLectures) {
    const auto agents = imprimantes(3);
    for (const auto& a : agents) silence_apres_le_balayage(*a);

    Processus p(programme(), attentes_longues(agents[0]->port()));
    const int statut = ctrl_c_apres(p, "127.0.66.1-127.0.66.3", "[1/3] Lecture de 127.0.66.1 ", [&] {
        std::this_thread::sleep_for(300ms);
        for (const auto& a : agents) EXPECT_EQ(a->nombre_requetes(), 2u) << a->ip() << " : la lecture n'a pas commencé";
    });

    EXPECT_EQ(statut, 1) << p.sortie << p.erreurs;
    EXPECT_TRUE(p.sortie.ends_with("\n[1/3] Lecture de 127.0.66.1 " + Q_FIN)) << p.sortie;
    EXPECT_EQ(p.erreurs, "");
    EXPECT_TRUE(fichiers_de(sortie_dossier()).empty());
}

// A service that drips a header line now and then: the upload's overall deadline (shortened for
// the test through its environment variable) ends it, and the reading is saved.
TEST_F(ClientEnConsole, UnEnvoiQuiTraineEchoueAuDelaiTotalEtLeFichierEstEnregistre) {
    essais::Simulateur canon(essais::donnees("canon_couleur.snmprec"), "127.0.66.31", PORT);
    essai::Serveur serveur(*certificats_);
    serveur.repondre(essai::mode("goutte"));
    configurer_envoi(serveur);

    const auto debut = Horloge::now();
    const auto r = client("Société\n127.0.66.31\n", {}, {{envoi::VARIABLE_DELAI_TOTAL, "2"}});

    ASSERT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    EXPECT_LT(Horloge::now() - debut, 60s);
    const auto fichiers = fichiers_de(sortie_dossier());
    ASSERT_EQ(fichiers.size(), 1u);
    EXPECT_TRUE(std::regex_search(r.sortie, std::regex("\nEnvoi du résultat à NUBRO \\.\\.\\.\nL'envoi n'a pas pu se "
                                                       "faire \\(délai dépassé : envoi non terminé en 2 s\\)\\.\nLe résultat est enregistré dans ce fichier :\n")))
        << r.sortie;
    EXPECT_EQ(Json::parse(plateforme::lire_fichier(fichiers[0]))["machines"].size(), 1u);
}

// Ctrl+C while the result is being sent: the document is saved all the same.
TEST_F(ClientEnConsole, CtrlCPendantLEnvoiEnregistreLeFichier) {
    essais::Simulateur canon(essais::donnees("canon_couleur.snmprec"), "127.0.66.31", PORT);
    essai::Serveur serveur(*certificats_);
    serveur.repondre(essai::mode("muet"));
    configurer_envoi(serveur);

    Processus p(programme(), {"--port", PORT_TEXTE, "--dossier", sortie_texte()});
    const int statut = ctrl_c_apres(p, "127.0.66.31", "Envoi du résultat à NUBRO ...\n", pause(500ms));

    EXPECT_EQ(statut, 1) << p.sortie << p.erreurs;
    const auto fichiers = fichiers_de(sortie_dossier());
    ASSERT_EQ(fichiers.size(), 1u);
    EXPECT_TRUE(p.sortie.ends_with("Envoi du résultat à NUBRO ...\nL'envoi n'a pas pu se faire (interrompu).\n"
                                   "Le résultat est enregistré dans ce fichier :\n  " +
                                   fichiers[0].string() + "\nMerci de l'envoyer par mail à NUBRO (en pièce jointe).\n" +
                                   EGAL + "\n" + Q_FIN))
        << p.sortie;
    EXPECT_EQ(Json::parse(plateforme::lire_fichier(fichiers[0]))["machines"].size(), 1u);
}

// Ctrl+C while the second device is read: the first one is saved.
TEST_F(ClientEnConsole, CtrlCPendantLaSecondeLectureEnregistreLaPremiere) {
    const auto agents = imprimantes(2);
    silence_apres_le_balayage(*agents[1]);

    Processus p(programme(), attentes_longues(agents[0]->port()));
    const int statut = ctrl_c_apres(p, "127.0.66.1-127.0.66.2", "[2/2] Lecture de 127.0.66.2 ", pause(300ms));

    EXPECT_EQ(statut, 1) << p.sortie << p.erreurs;
    const auto fichiers = fichiers_de(sortie_dossier());
    ASSERT_EQ(fichiers.size(), 1u);
    EXPECT_TRUE(p.sortie.ends_with("\n[2/2] Lecture de 127.0.66.2  (interrompu)\n\n" + EGAL +
                                   "\nLe résultat est enregistré dans ce fichier :\n  " + fichiers[0].string() +
                                   "\nMerci de l'envoyer par mail à NUBRO (en pièce jointe).\n" + EGAL + "\n" + Q_FIN))
        << p.sortie;
    const auto doc = Json::parse(plateforme::lire_fichier(fichiers[0]));
    ASSERT_EQ(doc["machines"].size(), 1u);
    EXPECT_EQ(doc["machines"][0]["ip"], "127.0.66.1");
}

// Ctrl+C while the first device is read, the next two already read behind it (four are read
// at once): those two are shown and saved, in their order.
TEST_F(ClientEnConsole, CtrlCGardeLesLecturesFaitesDAvance) {
    const auto agents = imprimantes(3);
    silence_apres_le_balayage(*agents[0]);

    Processus p(programme(), attentes_longues(agents[0]->port()));
    const int statut = ctrl_c_apres(p, "127.0.66.1-127.0.66.3", "[1/3] Lecture de 127.0.66.1 ", [&] {
        // The other two readings are over once their agents hear nothing more for a while.
        for (std::size_t avant = 0, calme = 0; calme < 5;) {
            std::this_thread::sleep_for(100ms);
            const auto maintenant = agents[1]->nombre_requetes() + agents[2]->nombre_requetes();
            calme = maintenant == avant && maintenant > 4 ? calme + 1 : 0;
            avant = maintenant;
        }
    });

    EXPECT_EQ(statut, 1) << p.sortie << p.erreurs;
    const auto fichiers = fichiers_de(sortie_dossier());
    ASSERT_EQ(fichiers.size(), 1u);
    EXPECT_TRUE(std::regex_search(p.sortie, std::regex("\n\\[1/3\\] Lecture de 127\\.0\\.66\\.1  \\(interrompu\\)\n"
                                                        "\n\\[2/3\\] Lecture de 127\\.0\\.66\\.2 \\.+ OK : [^\n]*\n"
                                                        "\n\\[3/3\\] Lecture de 127\\.0\\.66\\.3 \\.+ OK : [^\n]*\n"
                                                        "\n=+\nLe résultat est enregistré dans ce fichier :\n")))
        << p.sortie;
    const auto doc = Json::parse(plateforme::lire_fichier(fichiers[0]));
    ASSERT_EQ(doc["machines"].size(), 2u);
    EXPECT_EQ(doc["machines"][0]["ip"], "127.0.66.2");
    EXPECT_EQ(doc["machines"][1]["ip"], "127.0.66.3");
}

// Ctrl+C while the console waits for an answer: the question gives way, then the last question
// waits for Enter as always.
TEST_F(ClientEnConsole, CtrlCPendantUneQuestion) {
    Processus p(programme(), {"--port", PORT_TEXTE, "--dossier", sortie_texte()});
    ASSERT_TRUE(p.attendre_sortie(Q_SOCIETE, 30s)) << p.sortie;
    p.interrompre();  // at once: it may come before the console is back to waiting for input
    ASSERT_TRUE(p.attendre_sortie(Q_FIN, 15s)) << p.sortie << p.erreurs;
    EXPECT_EQ(p.attendre_fin(1s), -1);  // still waiting for Enter
    p.ecrire("\n");
    EXPECT_EQ(p.attendre_fin(15s), 1) << p.sortie << p.erreurs;
    EXPECT_EQ(p.sortie, BANNIERE + Q_SOCIETE + Q_FIN);
    EXPECT_EQ(p.erreurs, "");
}

}  // namespace
