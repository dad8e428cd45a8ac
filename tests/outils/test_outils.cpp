// Checks of the shared test tools themselves: if these lie, every integration test lies.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "outils/simulateur.hpp"

using namespace releve::essais;

namespace {

Execution snmpget(const std::string& adresse, const std::string& oid, bool sans_reseau = false) {
    return lancer("snmpget", {"-v2c", "-cpublic", "-t", "1", "-r", "0", "-Oqv", adresse, oid}, {}, sans_reseau);
}

}  // namespace

TEST(Outils, SimulateursSimultanesServentChacunLeurEnregistrement) {
    Simulateur routeur(donnees("routeur.snmprec"), "127.0.0.200");
    Simulateur imprimante(donnees("imprimante_mono.snmprec"), "127.0.0.201");
    EXPECT_EQ(routeur.port(), 16161);

    const auto a = snmpget("127.0.0.200:16161", "1.3.6.1.2.1.1.2.0");
    const auto b = snmpget("127.0.0.201:16161", "1.3.6.1.2.1.43.5.1.1.17.1");
    ASSERT_EQ(a.statut, 0) << a.erreurs;
    ASSERT_EQ(b.statut, 0) << b.erreurs;
    EXPECT_NE(a.sortie.find("iso.3.6.1.4.1."), std::string::npos) << a.sortie;
    EXPECT_GT(b.sortie.size(), 3u);

    // Inside `unshare -n` the same agent is out of reach: nothing leaves the namespace.
    const auto isole = snmpget("127.0.0.200:16161", "1.3.6.1.2.1.1.2.0", true);
    EXPECT_NE(isole.statut, 0) << isole.sortie;
}

TEST(Outils, SimulateurRefuseCeQuiNEstPasLoopbackEtSArreteProprement) {
    EXPECT_THROW(Simulateur(donnees("routeur.snmprec"), "192.168.1.50"), std::invalid_argument);
    EXPECT_THROW(Simulateur(donnees("absent.snmprec"), "127.0.0.202"), std::runtime_error);
    {
        Simulateur s(donnees("routeur.snmprec"), "127.0.0.202");
    }
    // Stopped by the destructor: the address no longer answers, and can be served again.
    EXPECT_NE(snmpget("127.0.0.202:16161", "1.3.6.1.2.1.1.5.0").statut, 0);
    Simulateur encore(donnees("canon_couleur.snmprec"), "127.0.0.202");
    EXPECT_EQ(snmpget("127.0.0.202:16161", "1.3.6.1.2.1.1.5.0").statut, 0);
}

TEST(Outils, LancerCaptureSortiesStatutEntreeEtEnvironnement) {
    struct Cas {
        const char* script;
        std::string entree;
        int statut;
        std::string sortie;
        std::string erreurs;
    };
    const Cas cas[] = {
        {"cat; echo err >&2; exit 3", "bonjour\n", 3, "bonjour\n", "err\n"},
        {"printf %s \"$RELEVE_ESSAI\"", "", 0, "valeur é", ""},
        {"kill -TERM $$", "", 128 + 15, "", ""},
        // The child ignores a large input and leaves: no SIGPIPE in the test process.
        {"exit 0", std::string(1 << 20, 'x'), 0, "", ""},
    };
    for (const auto& c : cas) {
        const auto r = lancer("sh", {"-c", c.script}, c.entree, false, {{"RELEVE_ESSAI", "valeur é"}});
        EXPECT_EQ(r.statut, c.statut) << c.script;
        EXPECT_EQ(r.sortie, c.sortie) << c.script;
        EXPECT_EQ(r.erreurs, c.erreurs) << c.script;
    }

    // Both pipes full at once, far beyond their buffers: read without deadlock.
    const auto gros = lancer("sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
    EXPECT_EQ(gros.sortie.size(), 300000u);
    EXPECT_EQ(gros.erreurs.size(), 300000u);

    EXPECT_THROW(lancer("sleep", {"30"}, {}, false, {}, std::chrono::seconds(1)), std::runtime_error);
    EXPECT_TRUE(std::filesystem::exists(binaire())) << binaire();
}
