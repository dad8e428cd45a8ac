/*
 * Checks the text helpers: width and padding count characters rather than octets, lowercasing
 * follows Unicode, UTF-8 is validated strictly with replacement, and trimming removes Unicode
 * blanks.
 */
#include <gtest/gtest.h>

#include "commun/texte.hpp"

using namespace releve::texte;

TEST(Texte, LargeurEtAlignementComptentLesCaracteres) {
    EXPECT_EQ(largeur("Modèle"), 6u);
    // "Modèle" is 6 characters but 7 octets, so exactly 8 spaces reach width 14.
    EXPECT_EQ(a_gauche("Modèle", 14), "Modèle        ");
    // Text already wider than the field comes back unchanged, not cut.
    EXPECT_EQ(a_gauche("trop long pour le champ", 4), "trop long pour le champ");
    EXPECT_EQ(a_droite("99", 4), "  99");
    EXPECT_EQ(a_droite("12345", 4), "12345");
    EXPECT_EQ(debut("éàü-xyz", 3), "éàü");
    EXPECT_EQ(debut("ab", 80), "ab");
}

TEST(Texte, MinusculesUnicode) {
    EXPECT_EQ(minuscules("RÉCUPÉRATEUR Waste"), "récupérateur waste");
    // Lowercasing can lengthen text: İ gives i plus a combining dot. The last Σ becomes σ, not a
    // word-final form.
    EXPECT_EQ(minuscules("İ"), "i\xCC\x87");
    EXPECT_EQ(minuscules("ΣΑΣ"), "σασ");
}

TEST(Texte, Utf8StrictEtRemplacement) {
    struct Cas {
        std::string octets;
        bool valide;
        std::string remplace;
    };
    const Cas cas[] = {
        {"abc", true, "abc"},
        {"\xC3\xA9", true, "\xC3\xA9"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},               // overlong
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a\xE2\x82", false, "a\xEF\xBF\xBD"},                          // truncated: one U+FFFD
        {"\xFF", false, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(utf8_valide(c.octets), c.valide) << c.octets;
        // Each rejected octet gets its own U+FFFD, except a truncated sequence, whose octets share
        // a single one.
        EXPECT_EQ(utf8_avec_remplacement(c.octets), c.remplace);
    }
}

TEST(Texte, RognerLesBlancsUnicode) {
    EXPECT_EQ(rogner("  \t192.168.1.5\r\n"), "192.168.1.5");
    // No-break space and ideographic space count as blanks, as ASCII ones do.
    EXPECT_EQ(rogner("\xC2\xA0" "a b\xE3\x80\x80"), "a b");
    EXPECT_EQ(rogner("   "), "");
    EXPECT_EQ(rogner(""), "");
}
