#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "commun/console.hpp"
#include "commun/erreurs.hpp"
#include "commun/interruption.hpp"
#include "commun/plateforme.hpp"
#include "commun/texte.hpp"
#include "agent/agent_test.hpp"
#include "outils/simulateur.hpp"
#include "reseau/decouverte.hpp"

using namespace releve;
using namespace releve::reseau;
namespace fs = std::filesystem;

namespace {

// Our own corner of loopback: other test programs serve 127.0.0.x, and a port of our own keeps
// their agents out of these sweeps even if they moved.
constexpr int PORT = 16261;

std::string en_hexa(std::string_view t) {
    return texte::hexa({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
}

// A minimal recording: the three identity values a probe reads.
fs::path enregistrement(const fs::path& dossier, const std::string& nom, std::string_view description) {
    const fs::path chemin = dossier / (nom + ".snmprec");
    std::ofstream f(chemin, std::ios::binary);
    f << "1.3.6.1.2.1.1.1.0|4x|" << en_hexa(description) << "\n"
      << "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.1602.4.7\n"
      << "1.3.6.1.2.1.1.5.0|4|" << nom << "\n";
    return chemin;
}

const std::string LONGUE_DESCRIPTION =
    "Canon iR-ADV C5535 /P\nFirmware 10.03 – contrôleur intégré ; révision très longue pour dépasser quatre-vingts "
    "caractères";

// The result of a sweep run in a child process moved into a network namespace of its own: even
// a faulty guard could send nothing out from there.
struct IssueIsolee {
    bool refusee = false;
    std::string message;
    std::string console;
};

std::optional<IssueIsolee> decouvrir_isole(const std::string& plage) {
    int tube[2];
    if (::pipe(tube) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(tube[0]);
        std::string rapport = "X";
        if (::unshare(CLONE_NEWNET) == 0) {
            auto flux = std::make_shared<console::FluxTexte>();
            {
                console::DetournementSortie detour(flux);
                try {
                    decouvrir(plage, {.communaute = "public", .delai = 0.01, .port = PORT, .versions = {snmp::V2C}});
                    rapport = "A";
                } catch (const ValeurInvalide& e) {
                    rapport = std::string("R") + e.what();
                } catch (...) {
                    rapport = "E";
                }
            }
            rapport += '\0' + flux->texte();
        }
        for (std::size_t fait = 0; fait < rapport.size();) {
            const auto n = ::write(tube[1], rapport.data() + fait, rapport.size() - fait);
            if (n <= 0) break;
            fait += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(tube[1]);
    std::string rapport;
    char tampon[4096];
    for (ssize_t n; (n = ::read(tube[0], tampon, sizeof tampon)) > 0;) rapport.append(tampon, static_cast<std::size_t>(n));
    ::close(tube[0]);
    int statut = 0;
    ::waitpid(pid, &statut, 0);
    if (rapport.empty() || rapport[0] == 'X') return std::nullopt;
    IssueIsolee issue;
    const auto zero = rapport.find('\0');
    issue.refusee = rapport[0] == 'R';
    issue.message = rapport.substr(1, zero - 1);
    issue.console = rapport.substr(zero + 1);
    return issue;
}

std::string refus_local(const std::string& ip) {
    return ip + " n'est pas une adresse de réseau local : refusé par sécurité.";
}

}  // namespace

TEST(Decouverte, RefusAvantToutEnvoi) {
    struct Cas {
        std::string plage, message;
    };
    const std::vector<Cas> cas{
        {"8.8.8.0/24", refus_local("8.8.8.1")},
        {"8.8.8.8", refus_local("8.8.8.8")},
        {"8.8.0.0/16", "plage trop grande (65534 adresses, maximum 4096)."},  // size before locality
        {"10.0.0.0/8", "plage trop grande (16777214 adresses, maximum 4096)."},
        {"10.0.0.0-10.0.16.0", "plage trop grande (4097 adresses, maximum 4096)."},
        {"10.0.0.0/19", "plage trop grande (8190 adresses, maximum 4096)."},
        {"192.168.255.250-192.169.0.5", refus_local("192.169.0.5")},
        {"100.63.255.254-100.64.0.5", refus_local("100.63.255.254")},
        // Local at both ends, public inside: every address is checked, in ascending order.
        {"192.0.0.1-192.0.2.5", refus_local("192.0.0.9")},  // anycast exception of the IETF block
        {"192.0.0.11-192.0.2.5", refus_local("192.0.1.0")},
        {"127.0.0.10-192.168.0.1", "plage trop grande (1101529080 adresses, maximum 4096)."},
        {"192.168.1.50-192.168.1.10", "la fin de la plage est avant le début"},
        {"127.0.0.1/33", "33 n'est pas un masque valide (longueur de préfixe de 0 à 32, ou masque pointé comme "
                         "255.255.255.0 ou 0.0.0.255)"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.plage);
        const auto issue = decouvrir_isole(c.plage);
        if (!issue) GTEST_SKIP() << "pas d'espace réseau privé (unshare) : essai non lancé";
        EXPECT_TRUE(issue->refusee);
        EXPECT_EQ(issue->message, c.message);
        EXPECT_EQ(issue->console, "") << "la ligne d'avancement annonce un balayage";
    }
}

TEST(Decouverte, LigneDeListe) {
    struct Cas {
        Trouvee trouvee;
        std::string ligne;
    };
    const std::string e80(160, 'x');
    std::string accents;
    for (int i = 0; i < 100; ++i) accents += "é";
    const std::vector<Cas> cas{
        // A line feed becomes a blank; a carriage return, which would rewrite the line on the
        // screen, is shown as the two characters \r.
        {{"192.168.1.50", std::string("Canon\niR\r\nADV"), snmp::V2C}, "  192.168.1.50     Canon iR\\r ADV"},
        {{"192.168.1.51", std::string("HP\r  127.0.0.9        Faux"), snmp::V2C}, "  192.168.1.51     HP\\r  127.0.0.9        Faux"},
        {{"192.168.100.200", std::string("HP"), snmp::V1}, "  192.168.100.200  HP"},
        {{"127.0.0.1", std::int64_t{42}, snmp::V2C}, "  127.0.0.1        42"},
        {{"127.0.0.1", std::uint64_t{18446744073709551615u}, snmp::V2C}, "  127.0.0.1        18446744073709551615"},
        // 80 characters, not octets.
        {{"10.0.0.1", accents, snmp::V2C}, "  10.0.0.1         " + accents.substr(0, 160)},
        {{"10.0.0.1", std::string(79, 'a') + "\nbc", snmp::V2C}, "  10.0.0.1         " + std::string(79, 'a') + " "},
    };
    for (const auto& c : cas) EXPECT_EQ(ligne_de_liste(c.trouvee), c.ligne);
}

TEST(Decouverte, DocumentDeDecouverte) {
    EXPECT_EQ(document_decouverte("2024-05-06_101112", "127.0.0.1-127.0.0.9",
                                  {{"127.0.0.2", std::string("ligne 1\nligne \"2\""), snmp::V2C},
                                   {"127.0.0.3", std::string(SANS_DESCRIPTION), snmp::V1}}),
              "{\n"
              "  \"date\": \"2024-05-06_101112\",\n"
              "  \"plage\": \"127.0.0.1-127.0.0.9\",\n"
              "  \"machines\": [\n"
              "    {\n"
              "      \"ip\": \"127.0.0.2\",\n"
              "      \"description\": \"ligne 1\\nligne \\\"2\\\"\",\n"
              "      \"version\": 1\n"
              "    },\n"
              "    {\n"
              "      \"ip\": \"127.0.0.3\",\n"
              "      \"description\": \"(répond, sans description)\",\n"
              "      \"version\": 0\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(document_decouverte("d", " 127.0.0.1 - 127.0.0.2", {}),
              "{\n  \"date\": \"d\",\n  \"plage\": \" 127.0.0.1 - 127.0.0.2\",\n  \"machines\": []\n}");
}

class Balayage : public ::testing::Test {
protected:
    essais::DossierTemporaire dossier;
};

TEST_F(Balayage, TrouveLesAgentsDansLOrdreEtIgnoreLesSilencieux) {
    essais::Simulateur copieur(enregistrement(dossier.chemin(), "copieur", LONGUE_DESCRIPTION), "127.0.33.12", PORT);
    essais::Simulateur vide(enregistrement(dossier.chemin(), "vide", ""), "127.0.33.16", PORT);
    essais::AgentTest ancien("127.0.33.13", PORT);
    ancien.texte("1.3.6.1.2.1.1.1.0", "Imprimante v1")
        .oid("1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.11.2.3.9.1")
        .texte("1.3.6.1.2.1.1.5.0", "ancien");
    ancien.modifier([](essais::Comportement& c) { c.v1_seulement = true; });
    essais::AgentTest sans_description("127.0.33.14", PORT);
    sans_description.texte("1.3.6.1.2.1.1.5.0", "sans-description");
    // Answers late: the list still comes out in address order.
    sans_description.modifier([](essais::Comportement& c) { c.retard = std::chrono::milliseconds(150); });
    essais::AgentTest zero("127.0.33.15", PORT);
    zero.entier("1.3.6.1.2.1.1.1.0", 0);

    auto flux = std::make_shared<console::FluxTexte>();
    std::vector<Trouvee> trouvees;
    {
        console::DetournementSortie detour(flux);
        trouvees = decouvrir("127.0.33.10-127.0.33.18", {.communaute = "public", .delai = 0.3, .port = PORT, .versions = {snmp::V2C, snmp::V1}});
    }
    EXPECT_EQ(flux->texte(), "Recherche en cours sur 9 adresses (cela peut prendre quelques secondes)...\n");
    struct Attendu {
        std::string ip;
        Valeur description;
        int version;
    };
    const std::vector<Attendu> attendus{
        {"127.0.33.12", LONGUE_DESCRIPTION, 1},
        {"127.0.33.13", std::string("Imprimante v1"), 0},
        {"127.0.33.14", std::string(SANS_DESCRIPTION), 1},
        {"127.0.33.15", std::string(SANS_DESCRIPTION), 1},
        {"127.0.33.16", std::string(SANS_DESCRIPTION), 1},
    };
    ASSERT_EQ(trouvees.size(), attendus.size());
    for (std::size_t i = 0; i < attendus.size(); ++i) {
        EXPECT_EQ(trouvees[i].ip, attendus[i].ip);
        EXPECT_EQ(trouvees[i].description, attendus[i].description) << attendus[i].ip;
        EXPECT_EQ(snmp::code_version(trouvees[i].version), attendus[i].version) << attendus[i].ip;
    }

    // v2c alone: the v1-only agent is not found. A wrong community gets no answer at all.
    {
        console::DetournementSortie detour(flux);
        const auto v2c = decouvrir("127.0.33.12-127.0.33.13", {.communaute = "public", .delai = 0.2, .port = PORT, .versions = {snmp::V2C}});
        ASSERT_EQ(v2c.size(), 1u);
        EXPECT_EQ(v2c[0].ip, "127.0.33.12");
        // snmpsim also answers the v3 probe: its agents are then listed as v3 only, none read.
        for (const auto& t : decouvrir("127.0.33.12-127.0.33.16", {.communaute = "privee", .delai = 0.2, .port = PORT, .versions = {snmp::V2C, snmp::V1}})) {
            EXPECT_TRUE(t.v3_seulement) << t.ip;
            EXPECT_TRUE(t.ip == "127.0.33.12" || t.ip == "127.0.33.16") << t.ip;
        }
    }
}

TEST_F(Balayage, ListeEtFichierDeDecouverte) {
    essais::Simulateur copieur(enregistrement(dossier.chemin(), "copieur", LONGUE_DESCRIPTION), "127.0.33.21", PORT);
    const fs::path sortie = dossier.chemin() / "a" / "b";

    auto flux = std::make_shared<console::FluxTexte>();
    std::vector<Trouvee> trouvees;
    {
        console::DetournementSortie detour(flux);
        trouvees = liste_decouverte("127.0.33.20 - 127.0.33.22", {.communaute = "public", .delai = 0.3, .port = PORT}, sortie,
                                    "2024-05-06_101112");
    }
    const fs::path fichier = sortie / "decouverte_2024-05-06_101112.json";
    ASSERT_EQ(trouvees.size(), 1u);
    EXPECT_EQ(flux->texte(),
              "Recherche en cours sur 3 adresses (cela peut prendre quelques secondes)...\n"
              "\n"
              "1 machine(s) répondent en SNMP :\n"
              "  127.0.33.21      Canon iR-ADV C5535 /P Firmware 10.03 – contrôleur intégré ; révision très longue\n"
              "Liste enregistrée dans : " +
                  plateforme::texte_chemin(fichier) + "\n");
    EXPECT_EQ(plateforme::lire_fichier(fichier), "{\n"
                             "  \"date\": \"2024-05-06_101112\",\n"
                             "  \"plage\": \"127.0.33.20 - 127.0.33.22\",\n"
                             "  \"machines\": [\n"
                             "    {\n"
                             "      \"ip\": \"127.0.33.21\",\n"
                             "      \"description\": \"Canon iR-ADV C5535 /P\\nFirmware 10.03 – contrôleur intégré ; "
                             "révision très longue pour dépasser quatre-vingts caractères\",\n"
                             "      \"version\": 1\n"
                             "    }\n"
                             "  ]\n"
                             "}");
}

TEST_F(Balayage, RienNeRepond) {
    const fs::path sortie = dossier.chemin() / "vide";
    fs::create_directories(sortie);  // an existing folder is fine
    // A file of another run in the same second is kept: this run's list takes the next name.
    const fs::path autre = sortie / "decouverte_h.json";
    { std::ofstream(autre) << "liste d'une autre course"; }
    const fs::path fichier = sortie / "decouverte_h_2.json";

    auto flux = std::make_shared<console::FluxTexte>();
    {
        console::DetournementSortie detour(flux);
        // The listing caps the wait at one second: a wait of an hour would block the test.
        const auto debut = std::chrono::steady_clock::now();
        EXPECT_TRUE(liste_decouverte("127.0.33.30", {.communaute = "public", .delai = 3600, .port = PORT, .versions = {snmp::V2C}}, sortie, "h").empty());
        EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(30));
    }
    EXPECT_EQ(flux->texte(),
              "Recherche en cours sur 1 adresses (cela peut prendre quelques secondes)...\n"
              "\n"
              "0 machine(s) répondent en SNMP :\n"
              "  (aucune). Vérifiez la plage, la communauté (-c) et que le SNMP est activé.\n"
              "Liste enregistrée dans : " +
                  plateforme::texte_chemin(fichier) + "\n");
    EXPECT_EQ(plateforme::lire_fichier(fichier), "{\n  \"date\": \"h\",\n  \"plage\": \"127.0.33.30\",\n  \"machines\": []\n}");
    EXPECT_EQ(plateforme::lire_fichier(autre), "liste d'une autre course");
}

TEST_F(Balayage, PlageRefuseeNiListeNiFichier) {
    const fs::path sortie = dossier.chemin() / "jamais";
    auto flux = std::make_shared<console::FluxTexte>();
    {
        console::DetournementSortie detour(flux);
        EXPECT_THROW(liste_decouverte("127.0.0.9-127.0.0.1", {.communaute = "public", .delai = 1, .port = PORT, .versions = {snmp::V2C}}, sortie, "h"), ValeurInvalide);
    }
    EXPECT_EQ(flux->texte(), "");
    EXPECT_FALSE(fs::exists(sortie));
}

TEST_F(Balayage, UneInterruptionArreteLeBalayage) {
    // 250 silent addresses on 100 threads, both versions: three spans of 4 x 1 s, about 12 s in
    // all. Ctrl+C after a moment ends the sweep at once, for probes not yet started never start;
    // the bound below is half the full sweep, far from the expected half second.
    annuler_interruption();
    std::thread interrompre([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        demander_interruption();
    });
    auto flux = std::make_shared<console::FluxTexte>();
    const auto debut = std::chrono::steady_clock::now();
    bool interrompu = false;
    {
        console::DetournementSortie detour(flux);
        try {
            decouvrir("127.0.34.1-127.0.34.250", {.communaute = "public", .delai = 1.0, .port = PORT, .versions = {snmp::V2C, snmp::V1}});
        } catch (const Interruption&) {
            interrompu = true;
        }
    }
    const auto duree = std::chrono::steady_clock::now() - debut;
    interrompre.join();
    annuler_interruption();
    EXPECT_TRUE(interrompu);
    EXPECT_LT(duree, std::chrono::seconds(6));
}

// What each probe of the sweep must still mean, now that every probe of a range is in flight at
// once on shared sockets: one sweep, one agent per case.
TEST_F(Balayage, ChaqueSondeGardeSonSens) {
    const double delai = 0.4;
    // A v1 agent answers a GET with an OID it lacks by noSuchName: give all three.
    auto decrire = [](essais::AgentTest& agent, std::string_view description) {
        agent.texte("1.3.6.1.2.1.1.1.0", description)
            .oid("1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.2435.2")
            .texte("1.3.6.1.2.1.1.5.0", "nom");
    };
    // .1 answers the first send only, so late that its answer lands during the retry's wait.
    essais::AgentTest tardif("127.0.35.1", PORT);
    decrire(tardif, "tardif");
    tardif.modifier([&](essais::Comportement& c) {
        c.repondre_au_plus = 1;
        c.retard = std::chrono::milliseconds(static_cast<int>(delai * 1500));
    });
    // .2 never answers itself: an answer to its question from another address (.200, outside
    // the range), and one from its own address to another question, must both be dropped.
    essais::AgentTest usurpateur("127.0.35.200", PORT);
    essais::AgentTest muet("127.0.35.2", PORT);
    decrire(muet, "muet");
    muet.sur_mesure([&](const essais::RequeteRecue& q) -> std::optional<std::vector<essais::Octets>> {
        const std::vector<std::pair<std::string, essais::ValeurCodee>> liaisons{
            {"1.3.6.1.2.1.1.1.0", essais::octets("usurpée")}};
        usurpateur.envoyer(essais::message_reponse(q, 0, 0, liaisons), q.ip_source, q.port_source);
        return std::vector<essais::Octets>{essais::message_reponse(q, 0, 0, liaisons, essais::PDU_REPONSE, q.id + 1)};
    });
    // .3 answers v1 only.
    essais::AgentTest ancien("127.0.35.3", PORT);
    decrire(ancien, "ancien");
    ancien.modifier([](essais::Comportement& c) { c.v1_seulement = true; });
    // .4 answers only the retry of its first question.
    essais::AgentTest relance("127.0.35.4", PORT);
    decrire(relance, "relance");
    relance.sur_mesure([&](const essais::RequeteRecue&) -> std::optional<std::vector<essais::Octets>> {
        if (relance.nombre_requetes() == 1) return std::vector<essais::Octets>{};
        return std::nullopt;
    });

    auto flux = std::make_shared<console::FluxTexte>();
    std::vector<Trouvee> trouvees;
    {
        console::DetournementSortie detour(flux);
        trouvees = decouvrir("127.0.35.1-127.0.35.5", {.communaute = "public", .delai = delai, .port = PORT});
    }
    ASSERT_EQ(trouvees.size(), 3u);
    const std::vector<std::tuple<std::string, std::string, snmp::VersionSnmp>> attendus{
        {"127.0.35.1", "tardif", snmp::V2C}, {"127.0.35.3", "ancien", snmp::V1}, {"127.0.35.4", "relance", snmp::V2C}};
    for (std::size_t i = 0; i < attendus.size(); ++i) {
        const auto& [ip, description, version] = attendus[i];
        EXPECT_EQ(trouvees[i].ip, ip);
        EXPECT_EQ(trouvees[i].description, Valeur{description}) << ip;
        EXPECT_EQ(trouvees[i].version, version) << ip;
    }

    // Each probe's questions: per version one send and one retry of the same message, a new
    // request id for the next version, which comes only when the first got nothing.
    auto versions_et_ids = [](const essais::AgentTest& agent) {
        std::vector<std::pair<int, std::int64_t>> r;
        for (const auto& q : agent.requetes()) r.emplace_back(q.version, q.id);
        return r;
    };
    const auto t = versions_et_ids(tardif);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], t[1]);
    EXPECT_EQ(t[0].first, 1);
    const auto r = versions_et_ids(relance);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], r[1]);
    for (const auto* agent : {&muet, &ancien}) {
        const auto q = versions_et_ids(*agent);
        ASSERT_EQ(q.size(), agent == &muet ? 4u : 3u);
        EXPECT_EQ(q[0], q[1]);
        EXPECT_EQ(q[0].first, 1);
        EXPECT_EQ(q[2].first, 0);
        EXPECT_NE(q[2].second, q[0].second);
        if (q.size() == 4) {
            EXPECT_EQ(q[2], q[3]);
        }
    }
    // The identity GET, byte for byte what an opening sends.
    for (const auto& q : tardif.requetes()) {
        EXPECT_EQ(q.type_pdu, essais::PDU_GET);
        EXPECT_EQ(q.oids, (std::vector<std::string>{"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.5.0"}));
    }
}

TEST_F(Balayage, PlusGrandePlageAvecQuelquesAgents) {
    // 4096 addresses, .0 and .255 included; agents at both ends and in the middle.
    std::vector<std::unique_ptr<essais::AgentTest>> agents;
    for (const std::string ip : {"127.0.48.0", "127.0.55.77", "127.0.63.255"}) {
        agents.push_back(std::make_unique<essais::AgentTest>(ip, PORT));
        agents.back()->texte("1.3.6.1.2.1.1.1.0", "agent " + ip).oid("1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.2435.2");
        agents.back()->texte("1.3.6.1.2.1.1.5.0", "nom");
    }
    agents[1]->modifier([](essais::Comportement& c) { c.v1_seulement = true; });

    auto flux = std::make_shared<console::FluxTexte>();
    std::vector<Trouvee> trouvees;
    {
        console::DetournementSortie detour(flux);
        trouvees = decouvrir("127.0.48.0-127.0.63.255", {.communaute = "public", .delai = 0.5, .port = PORT});
    }
    EXPECT_EQ(flux->texte(), "Recherche en cours sur 4096 adresses (cela peut prendre quelques secondes)...\n");
    ASSERT_EQ(trouvees.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(trouvees[i].ip, agents[i]->ip());
        EXPECT_EQ(trouvees[i].description, Valeur{"agent " + agents[i]->ip()});
        EXPECT_EQ(trouvees[i].version, i == 1 ? snmp::V1 : snmp::V2C);
    }
    EXPECT_EQ(agents[0]->nombre_requetes(), 1u);
    EXPECT_EQ(agents[1]->nombre_requetes(), 3u);
}
