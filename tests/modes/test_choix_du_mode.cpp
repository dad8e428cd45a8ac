// Which road a run takes, in process, with the client mode replaced by a recorder. Only
// loopback addresses appear here: a fault that read them instead would stay on this machine.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "commun/console.hpp"
#include "modes/ligne_commande.hpp"
#include "outils/simulateur.hpp"

using namespace releve;
namespace fs = std::filesystem;

namespace {

// Records what the client mode was handed, so a test can check the settings after the run. The
// versions are stored as the integer codes from snmp::code_version, which lets them be compared
// with plain vectors. An empty dossier means no folder was given at all.
struct AppelClient {
    std::string communaute;
    double delai;
    int port;
    std::vector<int> versions;
    std::optional<std::string> dossier;
};

// The status starts at -1, so a run whose options fail to parse never looks like a success. The
// client field stays empty unless executer chose the client mode and called the recorder.
struct Run {
    int statut = -1;
    std::optional<AppelClient> client;
    std::string sortie;
    std::string erreurs;
};

// Parses the arguments with lire_options, then runs executer with a lambda in place of the real
// client mode. That lambda records its arguments and returns statut_client, which executer then
// passes back as the run's own status. Parse errors and run errors go to the same stream, so
// r.erreurs holds both.
Run lancer(const std::vector<std::string>& args, int statut_client = 0) {
    std::ostringstream erreurs;
    const auto lu = modes::lire_options(args, erreurs);
    // A parse failure fails the test and prints the parser's messages. The function then returns
    // the default Run, whose status is -1.
    EXPECT_TRUE(lu.options.has_value()) << erreurs.str();
    Run r;
    if (!lu.options) return r;
    auto flux = std::make_shared<console::FluxTexte>();
    {
        // The block limits the capture to the executer call. The captured text is read only after
        // the detour has gone out of scope.
        console::DetournementSortie detour(flux);
        r.statut = modes::executer(*lu.options, erreurs,
                                   [&](const snmp::ReglagesSnmp& reglages, const std::optional<std::string>& dossier) {
                                       std::vector<int> codes;
                                       // Each enum version is turned into its numeric code. For
                                       // example, --version 1 is recorded as 0 and 2c as 1, as the
                                       // next test expects.
                                       for (const auto v : reglages.versions) codes.push_back(snmp::code_version(v));
                                       r.client = AppelClient{reglages.communaute, reglages.delai, reglages.port,
                                                              codes, dossier};
                                       return statut_client;
                                   });
    }
    r.sortie = flux->texte();
    r.erreurs = erreurs.str();
    return r;
}

class ChoixDuMode : public ::testing::Test {
protected:
    // Writes the content in binary mode, so the bytes land in the file exactly as given, with no
    // newline translation. The path returned is inside the test's temporary folder.
    fs::path fichier(const std::string& nom, const std::string& contenu) {
        const auto f = dossier.chemin() / nom;
        std::ofstream(f, std::ios::binary) << contenu;
        return f;
    }
    // A fresh temporary folder for each test, used for address files and output folders.
    essais::DossierTemporaire dossier;
};

TEST_F(ChoixDuMode, ModeClient) {
    // The file holds only a comment line, a blank line and a line of spaces. It is readable, but
    // the test expects it to leave the run on the client road.
    const auto commentaires = fichier("vide.txt", "# rien à lire\n\n   \n").string();
    // Every argument list here is expected to end in the client mode. This includes lists that
    // name an address or a range next to --client, and lists whose values are empty strings.
    const std::vector<std::vector<std::string>> cas = {
        {},
        {"--client", "127.0.0.50"},
        {"--client", "-d", "127.0.0.0/30"},
        {"-d", ""},
        {"-f", commentaires},
        {"-f", ""},
        {"--lire-trouvees"},
        {"--dossier", ""},
    };
    for (const auto& args : cas) {
        SCOPED_TRACE(::testing::PrintToString(args));
        // A client status of 3 differs from both 0 and 1. Seeing 3 come back proves that executer
        // returns the client mode's status unchanged.
        const auto r = lancer(args, 3);
        ASSERT_TRUE(r.client.has_value());
        EXPECT_EQ(r.statut, 3);   // the client mode's own status
        EXPECT_EQ(r.sortie, "");  // nothing of the other roads
        EXPECT_EQ(r.erreurs, "");
    }
}

TEST_F(ChoixDuMode, LeModeClientRecoitLesValeursTellesQuelles) {
    // All the settings come before --client. The test checks that each one reaches the client mode
    // as typed.
    auto r = lancer({"-c", "privée", "--delai", "7.5", "--port", "16161", "--version", "1", "--client"});
    ASSERT_TRUE(r.client.has_value());
    EXPECT_EQ(r.client->communaute, "privée");
    EXPECT_EQ(r.client->delai, 7.5);  // not capped, unlike a sweep of -d
    EXPECT_EQ(r.client->port, 16161);
    // With --version 1 alone, the list holds the single code 0.
    EXPECT_EQ(r.client->versions, std::vector<int>{0});
    EXPECT_FALSE(r.client->dossier.has_value());

    // There is no --client and no --version here, yet the client mode is still called. The default
    // version list is v2c then v1, that is codes {1, 0}.
    r = lancer({"--dossier", "", "--client"});
    ASSERT_TRUE(r.client.has_value());
    EXPECT_EQ(r.client->versions, (std::vector<int>{1, 0}));
    EXPECT_EQ(r.client->dossier, std::optional<std::string>(""));  // given, even empty

    // The --dossier=value form is accepted. Again no --client is given and the client mode is
    // still chosen.
    r = lancer({"--dossier=sortie", "--version", "2c"});
    ASSERT_TRUE(r.client.has_value());
    EXPECT_EQ(r.client->versions, std::vector<int>{1});
    EXPECT_EQ(r.client->dossier, std::optional<std::string>("sortie"));
}

TEST_F(ChoixDuMode, LeFichierDAdressesEstLuAvantLeChoix) {
    // This path is inside the temporary folder and is never created.
    const auto absent = (dossier.chemin() / "absent.txt").string();
    auto r = lancer({"--client", "-f", absent});
    // Status 1 and no client call: the bad -f file stops the run before the mode is chosen, even
    // though --client is present.
    EXPECT_EQ(r.statut, 1);
    EXPECT_FALSE(r.client.has_value());
    EXPECT_EQ(r.erreurs, "Erreur : le fichier d'adresses « " + absent + " » n'existe pas\n");
    EXPECT_EQ(r.sortie, "");

    // These bytes are not valid UTF-8. The file is refused with status 1, and the client mode is
    // never reached.
    r = lancer({"--client", "-f", fichier("latin1.txt", "127.0.0.1 \xab hall \xbb\n").string()});
    EXPECT_EQ(r.statut, 1);
    EXPECT_FALSE(r.client.has_value());
}

TEST_F(ChoixDuMode, PlageVideAvecUneAdresseLectureDirecte) {
    // -d "" is no sweep; the address is read (nothing answers on that loopback address).
    const auto sortie = dossier.chemin() / "sortie";
    // The port and the short delay keep the wait on this silent loopback address brief.
    const auto r = lancer({"-d", "", "127.0.44.99", "--port", "16161", "--delai", "0.1", "--dossier",
                           sortie.string()});
    EXPECT_FALSE(r.client.has_value());
    EXPECT_EQ(r.statut, 0) << r.erreurs;
    EXPECT_TRUE(r.sortie.starts_with("\nLecture de 127.0.44.99 ...\n")) << r.sortie;
    // Nothing answered, yet exactly one file is written into the output folder given.
    EXPECT_EQ(std::distance(fs::directory_iterator(sortie), fs::directory_iterator()), 1);
}

}  // namespace
