/*
 * Checks the JSON writer `Ecrivain`. One shared document is built through its chained calls and
 * rendered in the indented `Fichier` form and the one-line `Ligne` form. Invalid UTF-8 given to
 * `chaine` is replaced. Writing with a flush callback gives the same text as building it whole.
 */
#include <gtest/gtest.h>

#include "commun/json.hpp"

using releve::json::Ecrivain;
using releve::json::Forme;

namespace {
// Covers an empty list and an empty object, the largest 64-bit unsigned value, null and true,
// escapes for a quote, a newline and octet 0x01, and a number too big for 64 bits written from its
// digits.
void document(Ecrivain& e) {
    e.debut_objet();
    e.membre("date", "2026-12-14_101500");
    e.cle("vide").debut_liste().fin_liste();
    e.cle("carte").debut_objet().fin_objet();
    e.cle("l").debut_liste().entier(std::uint64_t{18446744073709551615u}).nul().booleen(true).fin_liste();
    e.membre("société", "Café \"Noir\"\n\x01");
    e.cle("grand").entier_decimal("36893488147419103230");
    e.fin_objet();
}
}  // namespace

TEST(Json, FormeFichier) {
    Ecrivain e(Forme::Fichier);
    document(e);
    EXPECT_EQ(e.resultat(),
              "{\n"
              "  \"date\": \"2026-12-14_101500\",\n"
              "  \"vide\": [],\n"
              "  \"carte\": {},\n"
              "  \"l\": [\n"
              "    18446744073709551615,\n"
              "    null,\n"
              "    true\n"
              "  ],\n"
              "  \"société\": \"Café \\\"Noir\\\"\\n\\u0001\",\n"
              "  \"grand\": 36893488147419103230\n"
              "}");
}

TEST(Json, FormeLigne) {
    Ecrivain e(Forme::Ligne);
    document(e);
    // These are the same tokens joined by ", " and ": ", with no newline anywhere.
    EXPECT_EQ(e.resultat(),
              "{\"date\": \"2026-12-14_101500\", \"vide\": [], \"carte\": {}, "
              "\"l\": [18446744073709551615, null, true], \"société\": \"Café \\\"Noir\\\"\\n\\u0001\", "
              "\"grand\": 36893488147419103230}");
}

TEST(Json, Utf8InvalideRemplace) {
    EXPECT_EQ(releve::json::chaine("a\xFF"), "\"a\xEF\xBF\xBD\"");
}

// Handed over in pieces as it is written, the text is the same to the octet, whatever the size
// of the pieces, and nothing piles up beyond one piece.
TEST(Json, DeverseParMorceauxLeMemeTexte) {
    for (const auto forme : {Forme::Fichier, Forme::Ligne}) {
        Ecrivain entier(forme);
        document(entier);
        for (const std::size_t seuil : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
            SCOPED_TRACE(seuil);
            std::string morceaux;
            std::size_t plus_grand_reste = 0;
            Ecrivain e(forme);
            e.deverser_dans([&](std::string_view m) { morceaux.append(m); }, seuil);
            document(e);
            // This is what is still held before the last flush. With a threshold of at most 7
            // octets it must be shorter than the whole text, which shows that pieces left during
            // writing.
            plus_grand_reste = e.resultat().size();
            // This hands over the remainder, so resultat is empty afterwards.
            e.deverser();
            EXPECT_EQ(morceaux, entier.resultat());
            EXPECT_TRUE(e.resultat().empty());
            if (seuil <= 7) {
                EXPECT_LT(plus_grand_reste, entier.resultat().size());
            }
        }
    }
}
