// BER encoding of requests and decoding of answers: byte tables, then the response parser
// against well-formed, odd-but-accepted and malformed datagrams.
#include <gtest/gtest.h>

#include <limits>

#include "agent/agent_test.hpp"
#include "snmp/ber.hpp"
#include "snmp/detail.hpp"
#include "snmp/octets_hexa.hpp"

namespace releve::snmp {
namespace {

using namespace detail;
using essais::en_hexa;
using essais::hexa;

// Wraps a literal as std::string so that comparisons with Valeur and std::optional pick the string
// alternative rather than a character pointer.
std::string t(std::string_view s) { return std::string(s); }

// ---- Encoding ----

TEST(BerEncodage, Longueurs) {
    // Lengths below 128 take one octet. Longer ones take 0x80 plus the count of octets that
    // follow, then the value big-endian: 300 = 0x012C gives 82 01 2C, and 65536 needs three
    // octets, giving 83.
    const std::vector<std::pair<std::size_t, std::string>> cas = {
        {0, "00"},          {127, "7F"},          {128, "81 80"},          {200, "81 C8"},
        {255, "81 FF"},     {256, "82 01 00"},    {300, "82 01 2C"},       {65535, "82 FF FF"},
        {65536, "83 01 00 00"},
    };
    for (const auto& [n, attendu] : cas) EXPECT_EQ(en_hexa(encoder_longueur(n)), attendu) << n;
}

TEST(BerEncodage, EntiersLePlusCourtEnComplementADeux) {
    // Each value is encoded in the fewest two's-complement octets. A value whose top bit would be
    // set gets a leading 00 so it stays positive: 128 gives 00 80, and 2^63 or the largest uint64
    // need nine content octets.
    const std::vector<std::pair<std::uint64_t, std::string>> cas = {
        {0, "02 01 00"},
        {20, "02 01 14"},
        {127, "02 01 7F"},
        {128, "02 02 00 80"},
        {255, "02 02 00 FF"},
        {256, "02 02 01 00"},
        {134217727, "02 04 07 FF FF FF"},
        {std::uint64_t{1} << 63, "02 09 00 80 00 00 00 00 00 00 00"},
        {std::numeric_limits<std::uint64_t>::max(), "02 09 00 FF FF FF FF FF FF FF FF"},
    };
    for (const auto& [n, attendu] : cas) EXPECT_EQ(en_hexa(encoder_entier(n)), attendu) << n;
}

TEST(BerEncodage, Oid) {
    // The first two arcs share one number, 40×a+b, so 1.3 gives 0x2B = 43. Later arcs are written
    // in base 128, high bit set on every group but the last: 1602 = 12×128+66 gives 8C 42, and 128
    // gives 81 00.
    const std::vector<std::pair<std::string, std::string>> cas = {
        {"1.3.6.1.2.1.1.1.0", "06 08 2B 06 01 02 01 01 01 00"},
        {"1.3.6.1.4.1.1602", "06 07 2B 06 01 04 01 8C 42"},
        {"1.3.6.1.2.1.1.128", "06 08 2B 06 01 02 01 01 81 00"},
        {"1.3.16384", "06 04 2B 81 80 00"},
        {".1.3.6.1.", "06 03 2B 06 01"},  // leading and trailing dots ignored
        {"1.3.18446744073709551616", "06 0B 2B 82 80 80 80 80 80 80 80 80 00"},  // an agent's arc beyond 64 bits, exact
    };
    for (const auto& [oid, attendu] : cas) EXPECT_EQ(en_hexa(encoder_oid(oid)), attendu) << oid;
}

TEST(BerEncodage, RequetesOctetPourOctet) {
    // A default-version GET. The V1 call below differs in the version field and shows a UTF-8
    // community written as its raw octets.
    const auto get = construire_requete("public", TypePdu::GetRequest, 1, {}, {"1.3.6.1.2.1.1.1.0"});
    EXPECT_EQ(en_hexa(get),
              "30 26 02 01 01 04 06 70 75 62 6C 69 63 "
              "A0 19 02 01 01 02 01 00 02 01 00 30 0E 30 0C 06 08 2B 06 01 02 01 01 01 00 05 00");

    // In a GetBulk PDU the two integers after the id carry non-repeaters, left at 0, and
    // max-repetitions, set from repetitions_max.
    const auto bulk = construire_requete("public", TypePdu::GetBulkRequest, 0x1234, {.repetitions_max = 20}, {"1.3.6.1.2.1.43.5"});
    EXPECT_EQ(en_hexa(bulk),
              "30 26 02 01 01 04 06 70 75 62 6C 69 63 "
              "A5 19 02 02 12 34 02 01 00 02 01 14 30 0D 30 0B 06 07 2B 06 01 02 01 2B 05 05 00");

    // v1, GETNEXT, and a community in UTF-8.
    const auto next = construire_requete("é", TypePdu::GetNextRequest, 7, {}, {"1.3"}, V1);
    EXPECT_EQ(en_hexa(next), "30 1B 02 01 00 04 02 C3 A9 A1 12 02 01 07 02 01 00 02 01 00 30 07 30 05 06 01 2B 05 00");
}

TEST(BerEncodage, RequeteLongueUtiliseLaFormeLongueDesLongueurs) {
    // Twenty bindings of 18 octets make 360 octets in the list alone, above 255, so the outer
    // length takes the 82 form. Its two octets must equal the size minus the four header octets.
    std::vector<std::string> oids(20, "1.3.6.1.2.1.43.11.1.1.9.1.1");
    const auto m = construire_requete("public", TypePdu::GetRequest, 99, {}, oids);
    // 20 bindings of 18 octets: the list and everything around it need 81/82 lengths.
    ASSERT_GT(m.size(), 300u);
    EXPECT_EQ(m[0], 0x30);
    EXPECT_EQ(m[1], 0x82);
    EXPECT_EQ(static_cast<std::size_t>(m[2] << 8 | m[3]), m.size() - 4);
    // Read back from 0, the outer block must end exactly at the end of the message.
    const auto bloc = lire_bloc(m, 0);
    ASSERT_TRUE(bloc);
    EXPECT_EQ(bloc->fin, m.size());
}

// ---- Blocks ----

TEST(BerDecodage, LectureDeBlocs) {
    // A Bloc holds the tag, the position of the first content octet and fin, one past the last
    // content octet.
    struct Cas {
        const char* nom;
        std::string octets;
        std::size_t position;
        std::optional<Bloc> attendu;
    };
    // Non-minimal lengths are accepted, a bare 80 reads as length zero, and nine length octets
    // pass while their value stays small. Lengths that run past the data or would overflow are
    // refused, as are a missing tag, a missing length and a start beyond the end.
    const std::vector<Cas> cas = {
        {"court", "02 01 05", 0, Bloc{0x02, 2, 3}},
        {"long non minimal", "04 81 01 41", 0, Bloc{0x04, 3, 4}},
        {"80 vaut zéro", "04 80", 0, Bloc{0x04, 2, 2}},
        {"deux octets", "04 82 00 01 41", 0, Bloc{0x04, 4, 5}},
        {"neuf octets de longueur", "04 89 00 00 00 00 00 00 00 00 00", 0, Bloc{0x04, 11, 11}},
        {"à une position", "FF 30 00", 1, Bloc{0x30, 3, 3}},
        {"contenu au-delà de la fin", "04 02 41", 0, std::nullopt},
        {"sans octet de longueur", "04", 0, std::nullopt},
        {"vide", "", 0, std::nullopt},
        {"position hors du datagramme", "02 01 05", 3, std::nullopt},
        {"octets de longueur manquants", "04 83 00 01", 0, std::nullopt},
        {"longueur énorme", "04 84 FF FF FF FF 00", 0, std::nullopt},
        {"longueur qui déborderait", "04 88 FF FF FF FF FF FF FF FF 00", 0, std::nullopt},
        {"longueur qui déborderait, 127 octets", "04 FF" + std::string(127 * 3, 'F'), 0, std::nullopt},
    };
    for (const auto& c : cas) {
        const auto o = hexa(c.octets);
        const auto b = lire_bloc(o, c.position);
        ASSERT_EQ(b.has_value(), c.attendu.has_value()) << c.nom;
        if (b) {
            EXPECT_EQ(b->tag, c.attendu->tag) << c.nom;
            EXPECT_EQ(b->debut_contenu, c.attendu->debut_contenu) << c.nom;
            EXPECT_EQ(b->fin, c.attendu->fin) << c.nom;
        }
    }
    // The largest position must be refused without overflowing when the reader adds to it.
    EXPECT_FALSE(lire_bloc(hexa("02 01 05"), std::numeric_limits<std::size_t>::max()));
}

// ---- OIDs ----

TEST(BerDecodage, Oid) {
    std::string trop_large = "2B";  // one arc of 130 groups, about 900 bits
    for (int i = 0; i < 129; ++i) trop_large += " FF";
    trop_large += " 7F";
    // The first number splits into two arcs: below 40 it gives 0.n, below 80 it gives 1.(n−40),
    // otherwise 2.(n−80). So 0x27 = 39 gives 0.39, 0x50 = 80 gives 2.0, and 81 34 = 180 gives
    // 2.100. Later arcs wider than 64 bits are kept exactly as decimal text.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cas = {
        {"2B 06 01 04 01 8C 42", "1.3.6.1.4.1.1602"},
        {"27", "0.39"},
        {"50", "2.0"},
        {"81 34 03", "2.100.3"},
        {"2B 06 81", "1.3.6"},               // an unfinished number at the end is dropped
        {"2B 80 80 05", "1.3.5"},            // non-minimal groups read as their value
        {"2B 81 FF FF FF FF FF FF FF FF 7F", "1.3.18446744073709551615"},
        {"2B 82 80 80 80 80 80 80 80 80 00", "1.3.18446744073709551616"},  // 2^64: kept exact, as text
        {"2B 83 93 F2 E4 F3 A0 C6 BA BB BD A3 FF FF FF 7F", "1.3.999999999999999999999999999999"},
        {"82 80 80 80 80 80 80 80 80 50 06", std::nullopt},  // the first number, which holds two arcs, stays within 64 bits
        {trop_large, std::nullopt},          // wider than any arc we accept: the datagram is dropped
        {"2B 06 82 80 80 80 80 80 80 80 80 80", "1.3.6"},   // a wide unfinished number is dropped too
        {"", std::nullopt},
        {"81", std::nullopt},                // not even a first number
    };
    for (const auto& [contenu, attendu] : cas) EXPECT_EQ(decoder_oid(hexa(contenu)), attendu) << contenu;
}

TEST(BerDecodage, OidRelitCeQuOnEcrit) {
    for (const auto* oid : {"1.3.6.1.2.1.43.10.2.1.4.1.1", "1.3.6.1.4.1.1602.1.11.1.3.1.4.301", "0.0", "2.999.1",
                            "1.3.6.1.4.1.4294967295.18446744073709551615", "1.3.18446744073709551616",
                            "1.3.6.1.4.1.1602.1.11.1.4.1.4.999999999999999999999999999999.7"}) {
        const auto b = encoder_oid(oid);
        // subspan(2) skips the tag and a one-octet length; every OID in this list is short enough
        // for one.
        EXPECT_EQ(decoder_oid(std::span(b).subspan(2)), t(oid));
    }
}

// ---- Text rule ----

TEST(BerDecodage, RegleDuTexte) {
    // Trailing NULs are removed first. What is left comes back as text when it is valid UTF-8 made
    // of printable characters, the ASCII space, tab, CR or LF. Anything else is returned whole as
    // lowercase hex with a 0x prefix: "01 02 00" gives 0x0102, its trailing NUL already gone,
    // while "00 41" keeps its leading NUL.
    const std::vector<std::pair<std::string, std::string>> cas = {
        {"43 61 6E 6F 6E 00 00", "Canon"},
        {"", ""},
        {"00 00", ""},
        {"41 42 0A 43", "AB\nC"},
        {"41 09 42 0D 0A", "A\tB\r\n"},
        {"41 20 42", "A B"},                  // the ASCII space is fine
        {"C3 A9 74 C3 A9", "été"},
        {"F0 9F 98 80", "\xF0\x9F\x98\x80"},  // emoji: a symbol, printable
        {"C2 A0", "0xc2a0"},                  // no-break space (Zs)
        {"E3 80 80", "0xe38080"},             // ideographic space (Zs)
        {"E2 80 A8", "0xe280a8"},             // line separator (Zl)
        {"E2 80 A9", "0xe280a9"},             // paragraph separator (Zp)
        {"E2 80 8B", "0xe2808b"},             // zero width space (Cf)
        {"EE 80 80", "0xee8080"},             // private use (Co)
        {"CD B8", "0xcdb8"},                  // unassigned (Cn)
        {"41 07", "0x4107"},                  // control (Cc)
        {"7F", "0x7f"},
        {"01 02 00", "0x0102"},
        {"00 41", "0x0041"},
        {"00 1E 8F 12 34 56", "0x001e8f123456"},
        {"C0 80", "0xc080"},                  // overlong
        {"ED A0 80", "0xeda080"},             // surrogate
        {"F4 90 80 80", "0xf4908080"},        // above U+10FFFF
        {"C3", "0xc3"},                       // cut sequence
    };
    for (const auto& [contenu, attendu] : cas) EXPECT_EQ(decoder_texte(hexa(contenu)), attendu) << contenu;
}

// ---- Values ----

TEST(BerDecodage, Valeurs) {
    constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();
    struct Cas {
        std::uint8_t tag;
        std::string contenu;
        std::optional<Valeur> attendu;
    };
    // INTEGER is signed and accepts redundant sign octets, with empty content reading as 0. A
    // value beyond int64 falls back to hex text. Tags 0x41 to 0x43 and 0x46 are unsigned, and 0x46
    // turns to hex only past 64 bits. 0x40 becomes a dotted address only with exactly four octets.
    // 0x05, 0x80 and 0x81 give ABSENT, 0x82 gives FinBranche, and an empty OID gives nullopt.
    const std::vector<Cas> cas = {
        {0x02, "FF", Valeur{std::int64_t{-1}}},
        {0x02, "FF 38", Valeur{std::int64_t{-200}}},
        {0x02, "", Valeur{std::int64_t{0}}},
        {0x02, "00 80", Valeur{std::int64_t{128}}},
        {0x02, "80 00 00 00 00 00 00 00", Valeur{I64_MIN}},
        {0x02, "FF FF 80 00 00 00 00 00 00 00", Valeur{I64_MIN}},  // redundant sign octets
        {0x02, "00 00 00 00 00 00 00 00 00 2A", Valeur{std::int64_t{42}}},
        {0x02, "00 80 00 00 00 00 00 00 00", Valeur{t("0x008000000000000000")}},  // 2^63: beyond 64 bits signed
        {0x41, "00 FF FF FF FF", Valeur{std::uint64_t{0xFFFFFFFF}}},
        {0x42, "FF FF FF FF", Valeur{std::uint64_t{0xFFFFFFFF}}},
        {0x43, "", Valeur{std::uint64_t{0}}},
        {0x46, "00 80 00 00 00 00 00 00 00", Valeur{std::uint64_t{1} << 63}},
        {0x46, "00 00 FF FF FF FF FF FF FF FF", Valeur{std::numeric_limits<std::uint64_t>::max()}},
        {0x46, "01 00 00 00 00 00 00 00 00", Valeur{t("0x010000000000000000")}},
        {0x04, "43 61 6E 6F 6E", Valeur{t("Canon")}},
        {0x06, "2B 06 01 04 01 8C 42", Valeur{t("1.3.6.1.4.1.1602")}},
        {0x06, "", std::nullopt},
        {0x40, "C0 A8 01 32", Valeur{t("192.168.1.50")}},
        {0x40, "00 1E 8F 12 34 56", Valeur{t("0x001e8f123456")}},
        {0x40, "C0 A8 01", Valeur{t("0xc0a801")}},
        {0x05, "", ABSENT},
        {0x80, "", ABSENT},
        {0x81, "", ABSENT},
        {0x82, "", Valeur{FinBranche{}}},
        {0x44, "9F 78 04 3F 80 00 00", Valeur{t("0x9f78043f800000")}},  // Opaque
        {0x47, "", Valeur{t("0x")}},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(decoder_valeur(c.tag, hexa(c.contenu)), c.attendu) << int(c.tag) << " " << c.contenu;
    }
}

// ---- Responses ----

essais::RequeteRecue question(std::int64_t id) {
    essais::RequeteRecue q;
    q.version = 1;
    q.communaute = "public";
    q.id = id;
    return q;
}

TEST(BerReponse, LiaisonsDansLOrdreAvecLeStatut) {
    // The arguments after the request are the error status and error index. The bindings must come
    // back in the order sent, and the empty 0x82 value must come back as FinBranche.
    const auto d = essais::message_reponse(question(0x1234), 0, 0,
                                           {{"1.3.6.1.2.1.1.5.0", essais::octets("nom")},
                                            {"1.3.6.1.2.1.1.1.0", essais::entier(-5)},
                                            {"1.3.6.1.2.1.1.9.0", {0x82, {}}}});
    const auto r = lire_reponse(d, 0x1234);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statut_erreur, 0);
    const Liaisons attendu = {{"1.3.6.1.2.1.1.5.0", t("nom")},
                              {"1.3.6.1.2.1.1.1.0", std::int64_t{-5}},
                              {"1.3.6.1.2.1.1.9.0", FinBranche{}}};
    EXPECT_EQ(r->liaisons, attendu);

    // A nonzero status with no bindings is still a readable answer; lire_reponse leaves the
    // decision to its caller.
    const auto trop_gros = essais::message_reponse(question(7), 1, 0, {});
    EXPECT_EQ(lire_reponse(trop_gros, 7)->statut_erreur, 1);
    EXPECT_TRUE(lire_reponse(trop_gros, 7)->liaisons.empty());
}

TEST(BerReponse, DatagrammesRefuses) {
    const auto bon = essais::message_reponse(question(42), 0, 0, {{"1.3.6.1.2.1.1.5.0", essais::octets("x")}});
    // The request id must match, and only a response PDU is accepted; a report or a get with the
    // right id still gives nothing.
    EXPECT_FALSE(lire_reponse(bon, 43)) << "réponse à une autre question";
    EXPECT_FALSE(lire_reponse(essais::message_reponse(question(42), 0, 0, {}, essais::PDU_REPORT), 42));
    EXPECT_FALSE(lire_reponse(essais::message_reponse(question(42), 0, 0, {}, essais::PDU_GET), 42));
    EXPECT_FALSE(lire_reponse(hexa("30 05 02 01 01 04 10"), 1)) << "paquet tronqué";
    EXPECT_FALSE(lire_reponse({}, 1));
    // Every cut of a good answer fails, and none reads past the cut (ASan watches).
    for (std::size_t n = 0; n < bon.size(); ++n) {
        std::vector<std::uint8_t> coupe(bon.begin(), bon.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(lire_reponse(coupe, 42)) << n;
    }
    // An empty OID in a binding, and an OID value that cannot be decoded.
    EXPECT_FALSE(lire_reponse(hexa("30 18 02 01 01 04 00 A2 11 02 01 01 02 01 00 02 01 00 30 06 30 04 06 00 05 00"), 1));
    EXPECT_FALSE(lire_reponse(hexa("30 18 02 01 01 04 00 A2 11 02 01 01 02 01 00 02 01 00 30 06 30 04 06 01 2B 06 00"), 1));
}

TEST(BerReponse, CeQuiNEstPasVerifie) {
    struct Cas {
        const char* nom;
        std::string octets;
        Liaisons attendu;
    };
    // The reader is lenient. It does not check the outer tags, accepts an inner length larger than
    // its enclosing block, ignores trailing octets and takes non-minimal lengths. An empty list
    // reads as no bindings.
    const std::vector<Cas> cas = {
        {"référence", "30 18 02 01 01 04 00 A2 11 02 01 01 02 01 00 02 01 00 30 06 30 04 06 01 2B 05 00",
         {{"1.3", ABSENT}}},
        {"étiquettes de message, version, communauté, id, statut et OID non examinées",
         "31 18 04 01 01 02 00 A2 11 04 01 01 04 01 00 FF 01 00 30 06 30 04 04 01 2B 05 00", {{"1.3", ABSENT}}},
        {"bloc intérieur plus long que son bloc extérieur",
         "30 03 02 01 01 04 00 A2 01 02 01 01 02 01 00 02 01 00 30 01 30 04 06 01 2B 05 00", {{"1.3", ABSENT}}},
        {"octets après la liste et dans la liaison ignorés",
         "30 1C 02 01 01 04 00 A2 15 02 01 01 02 01 00 02 01 00 30 08 30 06 06 01 2B 05 00 AA BB CC DD",
         {{"1.3", ABSENT}}},
        {"longueurs non minimales",
         "30 81 1B 02 01 01 04 80 A2 82 00 12 02 02 00 01 02 01 00 02 01 00 30 06 30 04 06 01 2B 05 00",
         {{"1.3", ABSENT}}},
        {"liste vide", "30 12 02 01 01 04 00 A2 0B 02 01 01 02 01 00 02 01 00 30 00", {}},
    };
    for (const auto& c : cas) {
        const auto r = lire_reponse(hexa(c.octets), 1);
        ASSERT_TRUE(r) << c.nom;
        EXPECT_EQ(r->liaisons, c.attendu) << c.nom;
    }
}

TEST(BerReponse, StatutTropLargeResteUneErreur) {
    // An error status wider than 64 bits must still read as an error, and not as 0 (success) or 1,
    // the status the too-big case above uses.
    const auto r = lire_reponse(
        hexa("30 20 02 01 01 04 00 A2 19 02 01 01 02 09 01 00 00 00 00 00 00 00 00 02 01 00 30 06 30 04 06 01 2B 05 00"),
        1);
    ASSERT_TRUE(r);
    EXPECT_NE(r->statut_erreur, 0);
    EXPECT_NE(r->statut_erreur, 1);
}

// ---- OID order and branches ----

TEST(OrdreOid, CleDesOid) {
    // cle_oid splits on dots into numbers, and an empty text gives an empty key, so the same key
    // orders both OIDs and IPv4 addresses.
    EXPECT_EQ(cle_oid("1.3.6.1.2.1.43"), (std::vector<std::uint64_t>{1, 3, 6, 1, 2, 1, 43}));
    EXPECT_EQ(cle_oid("192.168.1.10"), (std::vector<std::uint64_t>{192, 168, 1, 10}));
    EXPECT_TRUE(cle_oid("").empty());

    struct Cas {
        const char* nom;
        const char* a;
        const char* b;
        bool inferieur;
    };
    const std::vector<Cas> cas = {
        {"par nombre, pas par texte", "1.3.6.1.2", "1.3.6.1.10", true},
        {"par nombre, dans l'autre sens", "1.3.6.1.10", "1.3.6.1.2", false},
        {"préfixe propre d'abord", "1.3.6.1", "1.3.6.1.0", true},
        {"plus long après son préfixe", "1.3.6.1.0", "1.3.6.1", false},
        {"égaux", "1.3.6.1.2.1", "1.3.6.1.2.1", false},
        {"premier arc", "2.1", "10.1", true},
        {"adresses IPv4", "192.168.1.9", "192.168.1.10", true},
        {"table d'abord", "1.3.6.1.2.1.43.5.1.1.17.1", "1.3.6.1.2.1.43.10.2.1.4.1.1", true},
    };
    // cle_inferieure and the vector comparison must agree: arcs compare as numbers, and a proper
    // prefix sorts first.
    for (const auto& c : cas) {
        EXPECT_EQ(cle_inferieure(c.a, c.b), c.inferieur) << c.nom;
        EXPECT_EQ(cle_oid(c.a) < cle_oid(c.b), c.inferieur) << c.nom;
    }
    // Beyond 64 bits the texts still order exactly.
    EXPECT_TRUE(cle_inferieure("1.99999999999999999999", "1.100000000000000000000"));
    EXPECT_FALSE(cle_inferieure("1.02", "1.2"));
    EXPECT_FALSE(cle_inferieure("1.2", "1.02"));
}

TEST(OrdreOid, BrancheParArcsEntiers) {
    const char* racine = "1.3.6.1.2.1.43.1";
    // Membership is by whole arcs: the root itself and anything below it count, but 43.10 and
    // 43.11 are not under 43.1 even though their text starts the same.
    EXPECT_TRUE(_dans_branche("1.3.6.1.2.1.43.1", racine));
    EXPECT_TRUE(_dans_branche("1.3.6.1.2.1.43.1.5.1", racine));
    EXPECT_FALSE(_dans_branche("1.3.6.1.2.1.43.10.2.1.4.1.1", racine));
    EXPECT_FALSE(_dans_branche("1.3.6.1.2.1.43.11", racine));
    EXPECT_FALSE(_dans_branche("1.3.6.1.2.1.43", racine));
    EXPECT_FALSE(_dans_branche("1.3.6.1.2.1.44.1", racine));

    // Strictly below: the cells of a table or the instances of a column, never the root itself.
    EXPECT_TRUE(sous_racine("1.3.6.1.2.1.43.1.5", racine));
    EXPECT_FALSE(sous_racine("1.3.6.1.2.1.43.1", racine));
    EXPECT_FALSE(sous_racine("1.3.6.1.2.1.43.10", racine));
}

}  // namespace
}  // namespace releve::snmp
