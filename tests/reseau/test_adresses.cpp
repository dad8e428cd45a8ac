/*
 * Tests the IPv4 text parser and the locality rule. analyser_ipv4 turns strict dotted text into a
 * 32-bit value, and texte_ipv4 turns that value back into text. Bad text raises ValeurInvalide,
 * whose message quotes the input escaped onto one line. est_adresse_locale and est_bouclage
 * classify parsed values. verifier_local parses first and then applies the locality rule, so its
 * message shows which step refused the text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commun/erreurs.hpp"
#include "reseau/adresses.hpp"

using namespace releve;
using namespace releve::reseau;

namespace {

// Returns the ValeurInvalide message from verifier_local, or an empty string when the text passes,
// so tests can compare the refusal wording directly.
std::string message_de(std::string_view texte) {
    try {
        verifier_local(texte);
    } catch (const ValeurInvalide& e) {
        return e.what();
    }
    return {};
}

}  // namespace

TEST(Adresses, FormesPointeesAcceptees) {
    struct Cas {
        const char* texte;
        std::uint32_t valeur;
    };
    for (const Cas& c : std::vector<Cas>{{"0.0.0.0", 0},
                                         {"255.255.255.255", 0xFFFFFFFFu},
                                         {"192.168.1.50", 0xC0A80132u},
                                         {"10.0.100.9", 0x0A006409u},
                                         {"1.20.200.0", 0x0114C800u}}) {
        EXPECT_EQ(analyser_ipv4(c.texte), c.valeur) << c.texte;
        EXPECT_EQ(texte_ipv4(c.valeur), c.texte);
    }
}

TEST(Adresses, FormesPointeesRefuseesAvecLeTexteDansLeMessage) {
    // Leading zeros, surrounding spaces, signs, suffixes, wrong part counts, non-ASCII digits and
    // a bare 32-bit number must all fail, and each message quotes the raw text verbatim.
    for (const std::string texte :
         {"192.168.1.300", "192.168.001.5", "01.2.3.4", "1.2.3.00", "1.2.3.1000", " 1.2.3.4", "1.2.3.4 ",
          "1.2.3", "1.2.3.4.5", "1.2.3.", ".1.2.3", "1..2.3", "+1.2.3.4", "-1.2.3.4", "1.2.3.4/24", "0x1.2.3.4",
          "\xef\xbc\x91.2.3.4" /* full-width 1 */, "1.2.3.\xd9\xa4" /* Arabic-Indic 4 */, "4294967296", "a.b.c.d"}) {
        try {
            analyser_ipv4(texte);
            ADD_FAILURE() << "accepté : " << texte;
        } catch (const ValeurInvalide& e) {
            EXPECT_EQ(e.what(),
                      texte + " n'est pas une adresse IPv4 valide (quatre nombres de 0 à 255 séparés par des points)");
        }
    }
}

TEST(Adresses, LeTexteEstCiteEntierEtSurUneLigne) {
    // A NUL used to cut the message (and its reason) short; line ends and escape sequences went
    // to the terminal as they were.
    const struct {
        std::string texte, cite;
    } cas[] = {
        {std::string("10.0.0.1\0 fin", 13), "10.0.0.1\\x00 fin"},
        {"1.2.3.4\n", "1.2.3.4\\n"},
        {"1.2.3.4\r\nErreur : rien", "1.2.3.4\\r\\nErreur : rien"},
        {"\x1b[2J\x1b[31m10.0.0.1", "\\x1b[2J\\x1b[31m10.0.0.1"},
        {"10.0.0.1\tx\x7f", "10.0.0.1\\tx\\x7f"},
        {"10.0.0.1\u2028\u202e\ufeff\u0085", "10.0.0.1\\u2028\\u202e\\ufeff\\x85"},
        {"10.0.0.1 é\xff", "10.0.0.1 é\xef\xbf\xbd"},
    };
    // SCOPED_TRACE labels any failure with the expected quoted form, since the raw text may hold
    // control characters that would garble the report.
    for (const auto& c : cas) {
        SCOPED_TRACE(c.cite);
        try {
            analyser_ipv4(c.texte);
            ADD_FAILURE() << "accepté";
        } catch (const ValeurInvalide& e) {
            EXPECT_EQ(std::string(e.what()),
                      c.cite + " n'est pas une adresse IPv4 valide (quatre nombres de 0 à 255 séparés par des points)");
        }
    }
}

TEST(Adresses, TexteVideOuNonUtf8DonneUnMessageLisible) {
    EXPECT_THROW(analyser_ipv4(""), ValeurInvalide);
    try {
        analyser_ipv4(std::string("1.2.3.\xff", 7));
        ADD_FAILURE();
    } catch (const ValeurInvalide& e) {
        // Only the first 9 octets are compared: six ASCII characters plus the three-octet
        // replacement character.
        EXPECT_EQ(std::string(e.what()).substr(0, 9), "1.2.3.\xef\xbf\xbd");  // U+FFFD in place of the bad octet
    }
    try {
        // Length 8 keeps the embedded NUL, so the parser sees the whole text rather than just
        // "1.2".
        analyser_ipv4(std::string("1.2\0.3.4", 8));
        ADD_FAILURE();
    } catch (const ValeurInvalide&) {
    }
}

TEST(Adresses, RegleDAdresseLocale) {
    struct Cas {
        const char* texte;
        bool locale;
    };
    for (const Cas& c : std::vector<Cas>{
             {"192.168.1.50", true},     {"192.168.0.0", true},      {"192.167.255.255", false},
             {"192.169.0.0", false},     {"10.0.0.7", true},         {"9.255.255.255", false},
             {"11.0.0.0", false},        {"172.15.255.255", false},  {"172.16.0.0", true},
             {"172.31.255.255", true},   {"172.32.0.0", false},      {"127.0.0.1", true},
             {"127.255.255.255", true},  {"128.0.0.0", false},       {"169.254.1.1", true},
             {"169.253.255.255", false}, {"169.255.0.0", false},     {"100.64.0.1", true},
             {"100.127.255.255", true},  {"100.63.255.255", false},  {"100.128.0.0", false},
             {"0.0.0.0", true},          {"192.0.0.1", true},        {"192.0.0.8", true},
             {"192.0.0.9", false},       {"192.0.0.10", false},      {"192.0.0.11", true},
             {"192.0.0.255", true},      {"192.0.1.0", false},       {"192.0.2.5", true},
             {"198.18.0.1", true},       {"198.19.255.255", true},   {"198.20.0.0", false},
             {"198.51.100.7", true},     {"203.0.113.200", true},    {"203.0.114.0", false},
             {"240.0.0.1", true},        {"255.255.255.255", true},  {"239.255.255.255", false},
             {"224.0.0.1", false},       {"8.8.8.8", false},         {"1.1.1.1", false},
         }) {
        // Locality is checked both on the parsed value and through verifier_local, whose refusal
        // text must name the address.
        EXPECT_EQ(est_adresse_locale(analyser_ipv4(c.texte)), c.locale) << c.texte;
        if (c.locale) {
            EXPECT_NO_THROW(verifier_local(c.texte)) << c.texte;
        } else {
            EXPECT_EQ(message_de(c.texte),
                      std::string(c.texte) + " n'est pas une adresse de réseau local : refusé par sécurité.");
        }
    }
}

TEST(Adresses, RegleLocaleAnalyseDAbord) {
    // A malformed text fails with the parser's message, not the local rule's.
    EXPECT_EQ(message_de("192.168.001.5"),
              "192.168.001.5 n'est pas une adresse IPv4 valide (quatre nombres de 0 à 255 séparés par des points)");
}

// Only the first octet counts: any 127.x.y.z is loopback, while 126 and 128 addresses are not,
// even at their extreme values.
TEST(Adresses, Bouclage) {
    EXPECT_TRUE(est_bouclage(analyser_ipv4("127.0.0.1")));
    EXPECT_TRUE(est_bouclage(analyser_ipv4("127.255.0.9")));
    EXPECT_FALSE(est_bouclage(analyser_ipv4("126.255.255.255")));
    EXPECT_FALSE(est_bouclage(analyser_ipv4("128.0.0.0")));
}
