// The client against a real agent (snmpsim) serving one of the project's recordings: the walk
// must give back every recorded value, in OID order, decoded by type.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "outils/simulateur.hpp"
#include "snmp/detail.hpp"
#include "snmp/client.hpp"
#include "snmp/octets_hexa.hpp"

namespace releve::snmp {
namespace {

using namespace detail;

struct Enregistre {
    std::vector<std::uint64_t> cle;
    std::string oid;
    std::string type;
    Valeur valeur;
};

// The recording, decoded by its own type column and sorted by arcs (parsed here, not by cle_oid).
std::vector<Enregistre> lire_enregistrement(const std::filesystem::path& chemin) {
    std::vector<Enregistre> r;
    std::ifstream f(chemin);
    std::string ligne;
    while (std::getline(f, ligne)) {
        const auto a = ligne.find('|');
        const auto b = ligne.find('|', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        Enregistre e{{}, ligne.substr(0, a), ligne.substr(a + 1, b - a - 1), ABSENT};
        const auto texte = ligne.substr(b + 1);
        for (std::size_t debut = 0; debut <= e.oid.size();) {
            const auto fin = std::min(e.oid.find('.', debut), e.oid.size());
            e.cle.push_back(std::stoull(e.oid.substr(debut, fin - debut)));
            debut = fin + 1;
        }
        if (e.type == "2") {
            e.valeur = static_cast<std::int64_t>(std::stoll(texte));
        } else if (e.type == "4" || e.type == "6" || e.type == "64") {
            e.valeur = texte;
        } else if (e.type == "4x") {
            e.valeur = decoder_texte(essais::hexa(texte));  // the text rule has its own table
        } else {
            e.valeur = static_cast<std::uint64_t>(std::stoull(texte));
        }
        r.push_back(std::move(e));
    }
    std::sort(r.begin(), r.end(), [](const auto& x, const auto& y) { return x.cle < y.cle; });
    return r;
}

TEST(SnmpSimulateur, ParcoursCompletEnV2cEtEnV1) {
    const auto chemin = essais::donnees("canon_couleur.snmprec");
    essais::Simulateur agent(chemin, "127.0.0.61");
    const auto enregistres = lire_enregistrement(chemin);
    ASSERT_GT(enregistres.size(), 100u);

    for (const auto version : {V2C, V1}) {
        ClientSnmp client(agent.ip(), "public", 2.0, 1, agent.port(), version);
        const auto p = client.parcourir("1.3.6.1");
        EXPECT_FALSE(p.probleme) << *p.probleme;
        Liaisons attendu;
        for (const auto& e : enregistres) {
            if (version == V1 && e.type == "70") continue;  // no Counter64 in SNMPv1
            attendu.emplace_back(e.oid, e.valeur);
        }
        EXPECT_EQ(p.resultats, attendu) << nom_version(version);
    }

    const auto o = ouvrir_client(agent.ip(), {.communaute = "public", .delai = 2.0, .port = agent.port(), .versions = {snmp::V2C, snmp::V1}});
    EXPECT_EQ(o.client.version(), V2C);
    EXPECT_EQ(*trouver(o.identite, OID_SYS_DESCR), enregistres.front().valeur);
}

}  // namespace
}  // namespace releve::snmp
