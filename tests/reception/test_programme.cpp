// The command line of nubro_reception, in process: what it refuses before serving anything, and
// the administrative commands on a real store.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "programme.hpp"
#include "reception/outils_reception.hpp"
#include "reception/service_reception.hpp"

using namespace nubro;

namespace {

// Captures what principal returned and wrote, so each command can be checked in process without
// spawning the program.
struct Sortie {
    int statut;
    std::string sortie, erreurs;
};

// Runs principal with string streams standing in for standard output and error, then hands back
// the exit status with both captured texts.
Sortie executer(const std::vector<std::string>& args) {
    std::ostringstream o, e;
    const int s = principal(args, o, e);
    return {s, o.str(), e.str()};
}

// Every case here must fail with status 2, write exactly its one-line message to the error stream
// and print nothing to standard output, before anything is served or stored.
TEST(LigneDeCommande, CeQuiEstRefuseAvantDeServir) {
    releve::essais::DossierTemporaire d;
    const auto donnees = (d.chemin() / "donnees").string();
    const auto config = (d.chemin() / "config_envoi.json").string();
    // The file exists beforehand so that the case naming it as --config is refused; the expected
    // message repeats its full path.
    std::ofstream(d.chemin() / "existant.json") << "{}";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cas[] = {
        {{"--ecoute", "0.0.0.0:8443", "--donnees", donnees},
         "nubro_reception : HTTP en clair refusé sur 0.0.0.0 : donnez --certificat et --cle, ou écoutez sur 127.0.0.1 "
         "derrière un proxy inverse\n"},
        {{"--ecoute", "127.0.0.1", "--donnees", donnees},
         "nubro_reception : --ecoute : ADRESSE:PORT attendu, par exemple 127.0.0.1:8443\n"},
        {{"--ecoute", "127.0.0.1:99999", "--donnees", donnees},
         "nubro_reception : --ecoute : ADRESSE:PORT attendu (IPv4), par exemple 127.0.0.1:8443\n"},
        {{"--certificat", "c.pem", "--donnees", donnees}, "nubro_reception : --certificat et --cle vont ensemble\n"},
        {{}, "nubro_reception : donnez --donnees DOSSIER (SQLite) ou --base postgresql://... (une seule des deux)\n"},
        {{"--creer-client", "A", "--url", "http://releves.exemple/api/releve", "--config", config, "--donnees", donnees},
         "nubro_reception : adresse de réception refusée : https://... attendu (les clients n'envoient qu'en https)\n"},
        {{"--creer-client", "A", "--url", "https://releves.exemple/api/releve", "--config",
          (d.chemin() / "existant.json").string(), "--donnees", donnees},
         "nubro_reception : le fichier " + (d.chemin() / "existant.json").string() + " existe déjà\n"},
        {{"--revoquer-client", "Inconnu", "--donnees", donnees}, "nubro_reception : client inconnu : Inconnu\n"},
        {{"--donnees", donnees, "--bavard"}, "nubro_reception : option invalide (unrecognised option '--bavard')\n"},
    };
    // Each case runs in the same temporary folder, so one case's refusal must not leave state that
    // changes the next case's outcome.
    for (const auto& c : cas) {
        const auto r = executer(c.args);
        EXPECT_EQ(r.statut, 2) << c.message;
        EXPECT_EQ(r.erreurs, c.message);
        EXPECT_EQ(r.sortie, "");
    }
    EXPECT_FALSE(std::filesystem::exists(config));
}

// Runs one customer's life cycle against the same data folder: creation writes the sender's
// config, listing shows it, revocation marks it, and a second creation under the same name fails.
TEST(LigneDeCommande, CreerListerRevoquer) {
    releve::essais::DossierTemporaire d;
    const auto donnees = (d.chemin() / "donnees").string();
    const auto config = d.chemin() / "config_envoi.json";
    // The name holds double quotes so the test can check that it comes back unchanged from both
    // the JSON config and the tab-separated listing.
    const auto creation = executer({"--donnees", donnees, "--creer-client", "Atelier \"Dupont\"", "--url",
                                    "https://releves.exemple/api/releve", "--config", config.string()});
    ASSERT_EQ(creation.statut, 0) << creation.erreurs;
    // The config file written for the sender is JSON whose JETON key holds the new token and whose
    // SOCIETE key holds the customer's name.
    const auto lue = essais::Json::parse(essais::lire_tout(config));
    const std::string jeton = lue["JETON"];
    EXPECT_EQ(lue["SOCIETE"], "Atelier \"Dupont\"");
    // Shown once, where the administrator reads it.
    EXPECT_NE(creation.sortie.find(jeton), std::string::npos);

    // A new customer appears as one tab-separated line: its name, "jeton actif", "0 document(s)"
    // and "jamais".
    auto liste = executer({"--donnees", donnees, "--lister-clients"});
    EXPECT_NE(liste.sortie.find("Atelier \"Dupont\"\tjeton actif\t0 document(s)\tjamais"), std::string::npos)
        << liste.sortie;
    // The listing never prints the token itself; it only appears in the creation output.
    EXPECT_EQ(liste.sortie.find(jeton), std::string::npos);
    EXPECT_EQ(executer({"--donnees", donnees, "--revoquer-client", "Atelier \"Dupont\""}).statut, 0);
    liste = executer({"--donnees", donnees, "--lister-clients"});
    EXPECT_NE(liste.sortie.find("\tjeton révoqué\t"), std::string::npos) << liste.sortie;
    // The same name twice is refused, and no file is written for it.
    const auto double_ = executer({"--donnees", donnees, "--creer-client", "Atelier \"Dupont\"", "--url",
                                   "https://releves.exemple/api/releve", "--config", (d.chemin() / "b.json").string()});
    // Status 1 rather than the 2 of the command-line refusals above: the arguments are valid, and
    // it is the store that rejects the duplicate name.
    EXPECT_EQ(double_.statut, 1);
    EXPECT_FALSE(std::filesystem::exists(d.chemin() / "b.json"));
}

}  // namespace
