/*
 * Checks how text ranges become addresses. adresses_de_la_plage expands a CIDR with a prefix
 * length or a dotted mask, a dash range, or a single address into strings, and refuses bad input
 * with ValeurInvalide and an exact message. analyser_plage gives the same size from the bounds
 * alone, without listing anything. plage_de_l_adresse maps a private address to its /24, and the
 * PLAGE_LOCALE hook, which can be replaced for one scope, feeds plage_locale.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commun/erreurs.hpp"
#include "reseau/adresses.hpp"
#include "reseau/plage.hpp"

using namespace releve;
using namespace releve::reseau;

namespace {

// Both are message tails: the expected refusal is the offending text, quoted as the parser saw it,
// followed by one of these.
const std::string MAL_FORME = " n'est pas une adresse IPv4 valide (quatre nombres de 0 à 255 séparés par des points)";
const std::string MASQUE =
    " n'est pas un masque valide (longueur de préfixe de 0 à 32, ou masque pointé comme 255.255.255.0 ou 0.0.0.255)";

// One table row. For accepted ranges premiere and derniere are compared with the first and last
// listed address. For refused ones only message is checked.
struct CasPlage {
    std::string texte;
    std::uint64_t taille;  // 0 when refused
    std::string premiere, derniere;
    std::string message;  // refusal of adresses_de_la_plage
};

}  // namespace

TEST(Plage, TableDesPlages) {
    const std::vector<CasPlage> cas{
        {"192.168.1.0/24", 254, "192.168.1.1", "192.168.1.254", ""},
        {"192.168.1.77/24", 254, "192.168.1.1", "192.168.1.254", ""},
        {"192.168.1.0/255.255.255.0", 254, "192.168.1.1", "192.168.1.254", ""},
        {"192.168.1.0/0.0.0.255", 254, "192.168.1.1", "192.168.1.254", ""},
        {"192.168.1.0/024", 254, "192.168.1.1", "192.168.1.254", ""},
        {"192.168.1.10-192.168.1.50", 41, "192.168.1.10", "192.168.1.50", ""},
        {" 192.168.1.10 \t-  192.168.1.50\n", 41, "192.168.1.10", "192.168.1.50", ""},
        {"192.168.1.10-192.168.1.10", 1, "192.168.1.10", "192.168.1.10", ""},
        {"192.168.1.0-192.168.1.255", 256, "192.168.1.0", "192.168.1.255", ""},
        {"192.168.1.250-192.168.2.3", 10, "192.168.1.250", "192.168.2.3", ""},
        {"192.168.1.5/31", 2, "192.168.1.4", "192.168.1.5", ""},
        {"192.168.1.5/255.255.255.254", 2, "192.168.1.4", "192.168.1.5", ""},
        {"192.168.1.5/30", 2, "192.168.1.5", "192.168.1.6", ""},
        {"192.168.1.5/32", 1, "192.168.1.5", "192.168.1.5", ""},
        {"192.168.1.5/255.255.255.255", 1, "192.168.1.5", "192.168.1.5", ""},
        {"192.168.1.5/0.0.0.0", 0, "", "", "plage trop grande (4294967294 adresses, maximum 4096)."},
        {"192.168.1.5", 1, "192.168.1.5", "192.168.1.5", ""},
        {"10.0.0.0/20", 4094, "10.0.0.1", "10.0.15.254", ""},
        {"10.0.0.0-10.0.15.255", 4096, "10.0.0.0", "10.0.15.255", ""},
        {"255.255.255.250-255.255.255.255", 6, "255.255.255.250", "255.255.255.255", ""},
        {"8.8.8.0/24", 254, "8.8.8.1", "8.8.8.254", ""},  // the local rule belongs to the sweep
        {"10.0.0.0-10.0.16.0", 0, "", "", "plage trop grande (4097 adresses, maximum 4096)."},
        {"10.0.0.0/19", 0, "", "", "plage trop grande (8190 adresses, maximum 4096)."},
        {"8.8.0.0/16", 0, "", "", "plage trop grande (65534 adresses, maximum 4096)."},
        {"0.0.0.0/0", 0, "", "", "plage trop grande (4294967294 adresses, maximum 4096)."},
        {"0.0.0.0-255.255.255.255", 0, "", "", "plage trop grande (4294967296 adresses, maximum 4096)."},
        {"192.168.1.50-192.168.1.10", 0, "", "", "la fin de la plage est avant le début"},
        {"192.168.1.0/24 ", 0, "", "", "24 " + MASQUE},
        {" 192.168.1.0/24", 0, "", "", " 192.168.1.0" + MAL_FORME},
        {"192.168.1.0 /24", 0, "", "", "192.168.1.0 " + MAL_FORME},
        {"192.168.1.0/33", 0, "", "", "33" + MASQUE},
        {"192.168.1.0/24/8", 0, "", "", "24/8" + MASQUE},
        {"192.168.1.0/", 0, "", "",
         "masque absent après « / » (longueur de préfixe de 0 à 32, ou masque pointé comme 255.255.255.0 ou 0.0.0.255)"},
        {"192.168.1.0/-1", 0, "", "", "192.168.1.0/" + MAL_FORME},  // a "-" makes it a dash form
        {"192.168.1.0/+24", 0, "", "", "+24" + MASQUE},
        {"192.168.1.0/255.0.255.0", 0, "", "", "255.0.255.0" + MASQUE},
        {"192.168.1.0/255.255.255.0 ", 0, "", "", "255.255.255.0 " + MASQUE},
        {"192.168.1.0/999999999999999999999", 0, "", "", "999999999999999999999" + MASQUE},
        {"192.168.1.300/24", 0, "", "", "192.168.1.300" + MAL_FORME},
        {"192.168.1.10-192.168.1.50-192.168.1.60", 0, "", "", "192.168.1.50-192.168.1.60" + MAL_FORME},
        {"192.168.1.10-", 0, "", "", "adresse IPv4 vide (quatre nombres de 0 à 255 séparés par des points attendus)"},
        {"", 0, "", "", "adresse IPv4 vide (quatre nombres de 0 à 255 séparés par des points attendus)"},
    };
    // In the accepted branch, adresses_de_la_plage and analyser_plage must agree on the size.
    // Every accepted row has taille of at least 1, so front() and back() are defined once the
    // ASSERT passes.
    for (const auto& c : cas) {
        SCOPED_TRACE("plage « " + c.texte + " »");
        if (c.message.empty()) {
            const auto adresses = adresses_de_la_plage(c.texte);
            ASSERT_EQ(adresses.size(), c.taille);
            EXPECT_EQ(adresses.front(), c.premiere);
            EXPECT_EQ(adresses.back(), c.derniere);
            EXPECT_EQ(analyser_plage(c.texte).taille(), c.taille);
        } else {
            try {
                // Any other exception type escapes the catch and fails the whole test rather than
                // one row.
                adresses_de_la_plage(c.texte);
                ADD_FAILURE() << "acceptée";
            } catch (const ValeurInvalide& e) {
                EXPECT_EQ(e.what(), c.message);
            }
        }
    }
}

TEST(Plage, AdressesConsecutivesEtCroissantes) {
    const auto adresses = adresses_de_la_plage("10.1.0.0/22");
    ASSERT_EQ(adresses.size(), 1022u);
    EXPECT_EQ(adresses[254], "10.1.0.255");  // inner .255 and .0 stay in a wider network
    EXPECT_EQ(adresses[255], "10.1.1.0");
    EXPECT_EQ(adresses.back(), "10.1.3.254");
}

TEST(Plage, TailleCalculeeSansListe) {
    // Bounds only: the size of the widest ranges is known without listing a single address.
    EXPECT_EQ(analyser_plage("10.0.0.0/8").taille(), (1u << 24) - 2);
    EXPECT_EQ(analyser_plage("0.0.0.0/0").taille(), 4294967294u);
    EXPECT_EQ(analyser_plage("0.0.0.0-255.255.255.255").taille(), 4294967296u);
}

TEST(Plage, PlageDeLAdresse) {
    struct Cas {
        std::string adresse;
        std::optional<std::string> plage;
    };
    for (const Cas& c : std::vector<Cas>{
             {"192.168.1.37", "192.168.1.0/24"},
             {"10.20.30.40", "10.20.30.0/24"},
             {"169.254.10.20", "169.254.10.0/24"},
             {"172.16.5.255", "172.16.5.0/24"},
             {"192.168.1.0", "192.168.1.0/24"},
             {"127.0.0.1", std::nullopt},
             {"127.0.1.1", std::nullopt},
             {"8.8.8.8", std::nullopt},
             {"192.0.0.9", std::nullopt},
             {"", std::nullopt},
             {"192.168.1.037", std::nullopt},
             {"192.168.1.37 ", std::nullopt},
         }) {
        EXPECT_EQ(plage_de_l_adresse(c.adresse), c.plage) << c.adresse;
    }
}

TEST(Plage, CrochetDeLaPlageLocale) {
    // The hook is what client mode and the window reach; a replacement ends with its guard.
    const auto avant = PLAGE_LOCALE.instantane();
    {
        // The replacement lasts for this block only. The check after the block proves the hook's
        // snapshot is back to what it was before.
        Crochet<std::optional<std::string>()>::Remplacement fixe(
            PLAGE_LOCALE, [] { return std::optional<std::string>("127.0.0.0/24"); });
        EXPECT_EQ(plage_locale(), "127.0.0.0/24");
    }
    EXPECT_EQ(PLAGE_LOCALE.instantane(), avant);
}

TEST(Plage, AdresseLocaleLisible) {
    // Only reads what the system reports (a UDP connect sends nothing); nothing is swept.
    const auto adresse = adresse_locale();
    // Machines without a usable interface skip rather than fail.
    if (!adresse) GTEST_SKIP() << "aucune adresse locale sur cette machine";
    EXPECT_NO_THROW(analyser_ipv4(*adresse)) << *adresse;
    // The hook's default result must equal what plage_de_l_adresse makes of the reported address.
    EXPECT_EQ(PLAGE_LOCALE(), plage_de_l_adresse(*adresse));
}
