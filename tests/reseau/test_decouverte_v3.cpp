// The sweep and SNMPv3: a device that speaks only v3 (net-snmp's snmpd, v2c closed to
// "public") beside one that speaks v2c (snmpsim), swept without and with v3 settings.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>

#include "commun/console.hpp"
#include "outils/simulateur.hpp"
#include "reseau/decouverte.hpp"

using namespace releve;
using namespace releve::reseau;
namespace fs = std::filesystem;

namespace {

// Both simulated agents listen on this one port, each on its own loopback address, and every sweep
// below is told the same port.
constexpr int PORT = 16161;
// Three addresses: .1 carries the v2c simulator and .2 the v3-only agent. Nothing is started on
// .3, which is why the first sweep expects exactly two results.
constexpr const char* PLAGE = "127.0.94.1-127.0.94.3";
constexpr const char* IP_V2C = "127.0.94.1";
constexpr const char* IP_V3 = "127.0.94.2";
// These three counters are read from the v3 agent through compteur before and after a sweep. Their
// differences show which kind of refusal the sweep caused on the agent.
constexpr const char* WRONG_DIGESTS = "1.3.6.1.6.3.15.1.1.5.0";
constexpr const char* UNKNOWN_USERS = "1.3.6.1.6.3.15.1.1.3.0";
constexpr const char* UNKNOWN_ENGINES = "1.3.6.1.6.3.15.1.1.4.0";

// Builds the credentials for the user created on the agent below: privacy level, SHA-256, AES-128.
// Both keys are derived with the auth protocol r->auth. A wrong mot_auth changes only cle_auth, so
// the agent sees a bad digest and never a bad privacy key.
std::shared_ptr<const snmp::IdentifiantsV3> utilisateur(std::string mot_auth, std::string mot_chiffrement) {
    auto r = std::make_shared<snmp::IdentifiantsV3>();
    r->utilisateur = "balayeur";
    r->niveau = snmp::NiveauSecurite::Chiffrement;
    r->auth = snmp::ProtocoleAuth::SHA256;
    r->cle_auth = snmp::cle_du_mot_de_passe(r->auth, mot_auth);
    r->chiffrement = snmp::ProtocoleChiffrement::AES128;
    r->cle_chiffrement = snmp::cle_du_mot_de_passe(r->auth, mot_chiffrement);
    return r;
}

// Output sent to the console during the sweep goes into the text flux while detour lives, so
// progress lines stay out of the test log.
std::vector<Trouvee> balayer(const snmp::ReglagesSnmp& reglages) {
    auto flux = std::make_shared<console::FluxTexte>();
    console::DetournementSortie detour(flux);
    return decouvrir(PLAGE, reglages);
}

// Returns the first result with that ip, or nullptr. The pointer points into t and is valid only
// while t lives.
const Trouvee* trouver(const std::vector<Trouvee>& t, const std::string& ip) {
    for (const auto& x : t)
        if (x.ip == ip) return &x;
    return nullptr;
}

TEST(DecouverteV3, SeulementV3SansReglagesLuAvecReglages) {
    essais::Simulateur v2c(essais::donnees("imprimante_mono.snmprec"), IP_V2C, PORT);
    // The agent is built beside the v2c simulator. Its two configuration lines create user
    // balayeur with SHA-256 and AES passphrases and allow that user read access only at the
    // privacy level.
    essais::AgentNetSnmp v3(v2c, IP_V3, PORT,
                            {"createUser balayeur SHA-256 auth-balayeur AES priv-balayeur", "rouser balayeur priv"});
    // The array follows the constants' order: [0] wrong digests, [1] unknown users, [2] unknown
    // engines.
    const auto compteurs = [&] {
        return std::array{v3.compteur(WRONG_DIGESTS), v3.compteur(UNKNOWN_USERS), v3.compteur(UNKNOWN_ENGINES)};
    };

    // Without v3 settings: listed as v3 only, after a probe that cannot count as a wrong password.
    {
        const auto avant = compteurs();
        // Only v2c and v1 are allowed and no v3 settings are given, yet .2 must still appear,
        // marked v3_seulement with the placeholder description.
        const auto t = balayer({.communaute = "public", .delai = 0.3, .port = PORT, .versions = {snmp::V2C, snmp::V1}});
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].ip, IP_V2C);
        EXPECT_EQ(t[0].version, snmp::V2C);
        EXPECT_FALSE(t[0].v3_seulement);
        EXPECT_EQ(t[1].ip, IP_V3);
        EXPECT_EQ(t[1].version, snmp::V3);
        EXPECT_TRUE(t[1].v3_seulement);
        EXPECT_EQ(t[1].description, Valeur{std::string(V3_SEULEMENT)});
        // The wrong-digest and unknown-user counters must stay unchanged and the unknown-engine
        // counter must rise. So the probe only asks for the engine, a step that carries no user or
        // password, and cannot be taken for a failed login.
        const auto apres = compteurs();
        EXPECT_EQ(apres[0], avant[0]);
        EXPECT_EQ(apres[1], avant[1]);
        EXPECT_GE(apres[2], avant[2] + 1);
        // The discovery file says v3 by its number.
        EXPECT_NE(document_decouverte("h", PLAGE, t).find("\"ip\": \"127.0.94.2\",\n      \"description\": "
                                                          "\"SNMPv3 seulement\",\n      \"version\": 3"),
                  std::string::npos)
            << document_decouverte("h", PLAGE, t);
    }

    // With the right user: read, described and announced like any other.
    {
        // Only V3 is allowed this time, with the passphrases the agent was configured with.
        const auto t = balayer({.communaute = "public", .delai = 0.3, .port = PORT, .versions = {snmp::V3},
                                .v3 = utilisateur("auth-balayeur", "priv-balayeur")});
        const auto* lu = trouver(t, IP_V3);
        ASSERT_NE(lu, nullptr);
        EXPECT_FALSE(lu->v3_seulement);
        EXPECT_EQ(lu->version, snmp::V3);
        const auto* description = texte_de(lu->description);
        ASSERT_NE(description, nullptr);
        // The description now comes from the device, so no placeholder text mentioning SNMPv3 may
        // appear.
        EXPECT_EQ(description->find("SNMPv3"), std::string::npos) << *description;
    }

    // With a wrong passphrase: one refusal, named, and the device is not to be read.
    {
        const auto avant = v3.compteur(WRONG_DIGESTS);
        // Only the auth passphrase is wrong; the privacy passphrase is right.
        const auto t = balayer({.communaute = "public", .delai = 0.3, .port = PORT, .versions = {snmp::V3},
                                .v3 = utilisateur("auth-mauvais", "priv-balayeur")});
        const auto* refuse = trouver(t, IP_V3);
        ASSERT_NE(refuse, nullptr);
        EXPECT_TRUE(refuse->v3_seulement);
        const auto* description = texte_de(refuse->description);
        ASSERT_NE(description, nullptr);
        EXPECT_NE(description->find("authentification SNMPv3 refusée"), std::string::npos) << *description;
        // Exactly one more wrong digest: the sweep makes a single authenticated attempt on the
        // device and no retries.
        EXPECT_EQ(v3.compteur(WRONG_DIGESTS), avant + 1);
    }

    // The console: the listing names it, --lire-trouvees reads only the v2c device.
    essais::DossierTemporaire d;
    // The program runs with the same range and port but no v3 options. The listing must show .2 as
    // v3-only, and --lire-trouvees must produce a MACHINE section for .1 only.
    const auto r = essais::executer({"-d", PLAGE, "--port", std::to_string(PORT), "--delai", "0.3", "--lire-trouvees",
                                     "--dossier", d.chemin().string()});
    EXPECT_EQ(r.statut, 0) << r.erreurs;
    EXPECT_NE(r.sortie.find("  127.0.94.2       SNMPv3 seulement"), std::string::npos) << r.sortie;
    EXPECT_NE(r.sortie.find("MACHINE 127.0.94.1"), std::string::npos);
    EXPECT_EQ(r.sortie.find("MACHINE 127.0.94.2"), std::string::npos);
}

}  // namespace
