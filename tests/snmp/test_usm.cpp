// SNMPv3's cryptography against published vectors and against an independent computation.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "snmp/octets_hexa.hpp"
#include "snmp/usm.hpp"

namespace releve::snmp {
namespace {

using essais::hexa;

// Checks the SNMPv3 security functions against fixed expected octets. A passphrase becomes a key
// through cle_du_mot_de_passe, and localiser_cle binds that key to an engine id. The localized key
// then feeds code_auth for message codes and cle_de_chiffrement for cipher keys. chiffrer and
// dechiffrer use those keys with boots, time and a salt. vecteur copies a Cle into a byte vector
// so it can be compared with what hexa returns.
std::vector<std::uint8_t> vecteur(const Cle& c) { return {c.begin(), c.end()}; }

// The engine id used by both the RFC cases and the SHA-2 file, so every localized key expected in
// either test depends on it.
const auto MOTEUR_RFC = hexa("000000000000000000000002");

// RFC 3414, appendix A.3.1 and A.3.2.
TEST(Usm, CleEtLocalisationDeLaRfc3414) {
    struct Cas {
        ProtocoleAuth protocole;
        const char* ku;
        const char* kul;
    };
    for (const auto& c : {Cas{ProtocoleAuth::MD5, "9faf3283884e92834ebc9847d8edd963", "526f5eed9fcce26f8964c2930787d82b"},
                          Cas{ProtocoleAuth::SHA1, "9fb5cc0381497b3793528939ff788d5d79145211",
                              "6695febc9288e36282235fc7151f128497b38f3f"}}) {
        // The passphrase is a mutable string because the test requires cle_du_mot_de_passe to
        // leave it empty.
        std::string mot = "maplesyrup";
        const auto ku = cle_du_mot_de_passe(c.protocole, mot);
        EXPECT_EQ(vecteur(ku), hexa(c.ku));
        EXPECT_EQ(vecteur(localiser_cle(c.protocole, ku, MOTEUR_RFC)), hexa(c.kul));
        EXPECT_TRUE(mot.empty()) << "the passphrase is wiped once the key is made";
    }
}

// The SHA-2 family against Python's hashlib (tests/donnees/usm_sha2.txt says how it was made).
TEST(Usm, FamilleSha2CommeUnCalculIndependant) {
    std::ifstream f(RELEVE_DONNEES_TESTS "/usm_sha2.txt");
    ASSERT_TRUE(f);
    const std::pair<const char*, ProtocoleAuth> noms[] = {{"SHA-224", ProtocoleAuth::SHA224},
                                                         {"SHA-256", ProtocoleAuth::SHA256},
                                                         {"SHA-384", ProtocoleAuth::SHA384},
                                                         {"SHA-512", ProtocoleAuth::SHA512}};
    // The message is 512 octets: the values 0 to 255, twice over.
    std::vector<std::uint8_t> message;
    for (int tour = 0; tour < 2; ++tour)
        for (int i = 0; i < 256; ++i) message.push_back(static_cast<std::uint8_t>(i));
    int lignes = 0;
    // Blank and '#' lines are skipped. Every other line holds, separated by whitespace, the name,
    // Ku, localized key, auth code and AES-256 key.
    for (std::string ligne; std::getline(f, ligne);) {
        if (ligne.empty() || ligne[0] == '#') continue;
        std::istringstream l(ligne);
        std::string nom, ku, kul, code, aes256;
        l >> nom >> ku >> kul >> code >> aes256;
        ProtocoleAuth p{};
        for (const auto& [n, q] : noms)
            if (nom == n) p = q;
        // SCOPED_TRACE tags every failure below with the protocol's name, because all four lines
        // run in one test.
        SCOPED_TRACE(nom);
        std::string mot = "maplesyrup";
        const auto cle = cle_du_mot_de_passe(p, mot);
        EXPECT_EQ(vecteur(cle), hexa(ku));
        const auto locale = localiser_cle(p, cle, MOTEUR_RFC);
        EXPECT_EQ(vecteur(locale), hexa(kul));
        EXPECT_EQ(code_auth(p, locale, message), hexa(code));
        // The code's length must equal what taille_code_auth reports, so the two functions stay
        // consistent.
        EXPECT_EQ(code_auth(p, locale, message).size(), taille_code_auth(p));
        EXPECT_EQ(vecteur(cle_de_chiffrement(p, ProtocoleChiffrement::AES256, locale)), hexa(aes256));
        ++lignes;
    }
    // Exactly four data lines are expected, one per SHA-2 protocol, so a cut-short file fails
    // here.
    EXPECT_EQ(lignes, 4);
}

TEST(Usm, CodesCoupesALaLongueurDuProtocole) {
    const Cle cle(16, 0x42);
    const std::vector<std::uint8_t> message{1, 2, 3};
    // MD5 (16-octet digest) and SHA-1 (20-octet digest) codes are both cut to 12 octets.
    EXPECT_EQ(code_auth(ProtocoleAuth::MD5, cle, message).size(), 12u);
    EXPECT_EQ(code_auth(ProtocoleAuth::SHA1, cle, message).size(), 12u);
    // A key lengthened from a short digest keeps its first octets: AES-192 from MD5.
    const auto longue = cle_de_chiffrement(ProtocoleAuth::MD5, ProtocoleChiffrement::AES192, cle);
    ASSERT_EQ(longue.size(), 24u);
    EXPECT_TRUE(std::equal(cle.begin(), cle.end(), longue.begin()));
    // The opposite direction: a 64-octet key is cut to AES-128's 16 octets.
    EXPECT_EQ(cle_de_chiffrement(ProtocoleAuth::SHA512, ProtocoleChiffrement::AES128, Cle(64, 1)).size(), 16u);
}

// NIST SP 800-38A, F.3.13, F.3.15 and F.3.17 (CFB128 encryption), the IV made of boots, time
// and salt as the message carries them.
TEST(Usm, AesCfb128DuNist) {
    const auto clair = hexa(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    struct Cas {
        ProtocoleChiffrement protocole;
        const char* cle;
        const char* chiffre;
    };
    for (const auto& c : {
             Cas{ProtocoleChiffrement::AES128, "2b7e151628aed2a6abf7158809cf4f3c",
                 "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
                 "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
             Cas{ProtocoleChiffrement::AES192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
                 "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"
                 "2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff"},
             Cas{ProtocoleChiffrement::AES256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
                 "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
                 "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
         }) {
        const auto k = hexa(c.cle);
        const Cle cle(k.begin(), k.end());
        std::vector<std::uint8_t> parametres;
        // Boots 0x00010203, time 0x04050607 and salt 0x08090a0b0c0d0e0f join into the IV
        // 000102030405060708090a0b0c0d0e0f. The salt alone comes back in parametres.
        const auto chiffre = chiffrer(c.protocole, cle, 0x00010203, 0x04050607, 0x08090a0b0c0d0e0f, clair, parametres);
        EXPECT_EQ(chiffre, hexa(c.chiffre));
        EXPECT_EQ(parametres, hexa("08090a0b0c0d0e0f"));
        // An odd length stays odd in CFB.
        const std::span<const std::uint8_t> court(clair.data(), 37);
        const auto c37 = chiffrer(c.protocole, cle, 1, 2, 3, court, parametres);
        EXPECT_EQ(c37.size(), 37u);
        // Decryption rebuilds the same IV from boots, time and the salt in parametres.
        EXPECT_EQ(dechiffrer(c.protocole, cle, 1, 2, parametres, c37), std::vector<std::uint8_t>(court.begin(), court.end()));
    }
}

TEST(Usm, DesCbcAllerRetourEtRefus) {
    const auto k = hexa("0123456789abcdef fedcba9876543210");
    const Cle cle(k.begin(), k.end());
    const std::vector<std::uint8_t> clair{0x30, 0x03, 0x04, 0x01, 0x41};
    std::vector<std::uint8_t> sel;
    // Boots 7, time 0, and 99 as the counter feeding the salt.
    const auto chiffre = chiffrer(ProtocoleChiffrement::DES, cle, 7, 0, 99, clair, sel);
    // The 5 octets of clear text are padded up to one 8-octet block.
    ASSERT_EQ(chiffre.size(), 8u);  // padded to the block
    // Boots 7 as four big-endian octets, then 99 = 0x63.
    EXPECT_EQ(sel, hexa("00000007 00000063"));  // boots, then our counter
    const auto retour = dechiffrer(ProtocoleChiffrement::DES, cle, 7, 0, sel, chiffre);
    ASSERT_TRUE(retour);
    // Only the five clear octets are compared, whatever follows them in the result.
    EXPECT_TRUE(std::equal(clair.begin(), clair.end(), retour->begin()));
    // What no DES message can be: a length off the block, a salt of the wrong size.
    EXPECT_FALSE(dechiffrer(ProtocoleChiffrement::DES, cle, 7, 0, sel, std::span(chiffre).first(7)));
    // A 4-octet salt where the first call produced 8: refused as an empty result, not by an
    // exception.
    EXPECT_FALSE(dechiffrer(ProtocoleChiffrement::DES, cle, 7, 0, std::span(sel).first(4), chiffre));
}

}  // namespace
}  // namespace releve::snmp
