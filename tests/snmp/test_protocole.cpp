// Exchanges, GET, walks and opening against the project's scriptable agent on loopback.
#include <gtest/gtest.h>

#include "agent/agent_test.hpp"
#include "commun/erreurs.hpp"
#include "snmp/client.hpp"

namespace releve::snmp {
namespace {

using essais::AgentTest;

constexpr double DELAI = 0.2;

TEST(Ouverture, AgentV1SeulementOuvertEnV1) {
    AgentTest agent;
    agent.texte(OID_SYS_DESCR, "Imprimante").oid(OID_SYS_OBJECT_ID, "1.3.6.1.4.1.1602.4.7").texte(OID_SYS_NAME, "");
    agent.modifier([](auto& c) { c.v1_seulement = true; });
    auto o = ouvrir_client(agent.ip(), "public", DELAI, agent.port(), {1, 0});
    EXPECT_EQ(o.client.version(), 0);
    ASSERT_EQ(o.identite.size(), 3u);
    EXPECT_EQ(o.identite[0], (Liaisons::value_type{OID_SYS_DESCR, std::string("Imprimante")}));
    EXPECT_EQ(o.identite[1].second, Valeur{std::string("1.3.6.1.4.1.1602.4.7")});
    EXPECT_EQ(o.identite[2].second, Valeur{std::string()});
    EXPECT_EQ(agent.requetes().size(), 3u);  // v2c twice, then v1 once
}

}  // namespace
}  // namespace releve::snmp
