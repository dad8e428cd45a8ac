// A signed answer must be timely as well as authentic: the agent's answers are made here with
// the message encoder and the agent's localised keys, at chosen boots and times.
#include <gtest/gtest.h>

#include <string>

#include "snmp/session_v3.hpp"
#include "snmp/usm.hpp"

namespace releve::snmp {
namespace {

constexpr std::uint32_t ID = 4242;
const Octets MOTEUR{0x80, 0x00, 0x1f, 0x88, 0x80, 0x01, 0x02, 0x03, 0x04};

IdentifiantsV3 identifiants() {
    std::string auth = "phrase-auth-essai", chiffrement = "phrase-priv-essai";
    IdentifiantsV3 i;
    i.utilisateur = "essai";
    i.niveau = NiveauSecurite::Chiffrement;
    i.auth = ProtocoleAuth::SHA256;
    i.chiffrement = ProtocoleChiffrement::AES128;
    i.cle_auth = cle_du_mot_de_passe(i.auth, auth);
    i.cle_chiffrement = cle_du_mot_de_passe(i.auth, chiffrement);
    return i;
}

// The agent's Response to ID, signed and encrypted with its keys, at `boots` and `temps`.
Octets reponse_de_l_agent(const IdentifiantsV3& i, std::uint32_t boots, std::uint32_t temps) {
    SecuriteV3 agent;
    agent.niveau = i.niveau;
    agent.utilisateur = i.utilisateur;
    agent.auth = i.auth;
    agent.chiffrement = i.chiffrement;
    agent.cle_auth = localiser_cle(i.auth, i.cle_auth, MOTEUR);
    agent.cle_chiffrement = cle_de_chiffrement(i.auth, i.chiffrement, localiser_cle(i.auth, i.cle_chiffrement, MOTEUR));
    RequeteV3 r;
    r.id = ID;
    r.type = static_cast<TypePdu>(0xA2);  // a Response
    r.oids = {"1.3.6.1.2.1.1.5.0"};
    r.sel = 7;
    return construire_requete_v3(r, agent, MoteurV3{MOTEUR, boots, temps});
}

TEST(SessionV3, UneReponseSigneeHorsDeLaFenetreEstJetee) {
    const auto i = identifiants();
    struct Cas {
        const char* nom;
        std::uint32_t boots;
        std::uint32_t temps;
        bool crue;
    };
    // The session learnt boots 5, time 10000 at discovery.
    const Cas cas[] = {
        {"à l'heure", 5, 10000, true},
        {"dans les 150 s", 5, 9860, true},
        {"plus de 150 s en arrière", 5, 9800, false},
        {"d'un démarrage précédent", 4, 10000, false},
        {"au nombre de démarrages maximal", 0x7FFFFFFF, 10000, false},
        {"d'un démarrage suivant", 6, 3, true},
    };
    for (const auto& c : cas) {
        SessionV3 session(i, MoteurV3{MOTEUR, 5, 10000});
        EXPECT_EQ(session.lire(reponse_de_l_agent(i, c.boots, c.temps), ID).has_value(), c.crue) << c.nom;
    }
}

TEST(SessionV3, UneReponsePlusRecenteAvanceLHorlogeDeLAgent) {
    const auto i = identifiants();
    SessionV3 session(i, MoteurV3{MOTEUR, 5, 10000});
    ASSERT_TRUE(session.lire(reponse_de_l_agent(i, 6, 100), ID));
    // Boots 5 is now a previous start: its answers are replays.
    EXPECT_FALSE(session.lire(reponse_de_l_agent(i, 5, 10000), ID));
    EXPECT_TRUE(session.lire(reponse_de_l_agent(i, 6, 100), ID));
}

}  // namespace
}  // namespace releve::snmp
