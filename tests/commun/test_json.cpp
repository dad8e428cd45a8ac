#include <gtest/gtest.h>

#include "commun/json.hpp"

using releve::json::Ecrivain;
using releve::json::Forme;

namespace {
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
    EXPECT_EQ(e.resultat(),
              "{\"date\": \"2026-12-14_101500\", \"vide\": [], \"carte\": {}, "
              "\"l\": [18446744073709551615, null, true], \"société\": \"Café \\\"Noir\\\"\\n\\u0001\", "
              "\"grand\": 36893488147419103230}");
}

TEST(Json, Utf8InvalideRemplace) {
    EXPECT_EQ(releve::json::chaine("a\xFF"), "\"a\xEF\xBF\xBD\"");
}
