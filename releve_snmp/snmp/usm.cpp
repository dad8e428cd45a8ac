/*
 * Implements the USM cryptography over OpenSSL's EVP and HMAC calls. cle_du_mot_de_passe turns a
 * passphrase into a user key and localiser_cle binds that key to an engine id. cle_de_chiffrement
 * then sizes the localised privacy key for a cipher, code_auth signs, and chiffrer and dechiffrer
 * run DES-CBC or AES-CFB128 with an IV built from the salt and, for AES, the engine clock. A
 * libcrypto failure becomes an ErreurSnmp through echec_crypto, while malformed input to
 * dechiffrer gives nullopt. Keys live in Cle, whose allocator wipes them on release.
 */
#include "snmp/usm.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <algorithm>
#include <mutex>

#include "commun/erreurs.hpp"

namespace releve::snmp {

namespace {

constexpr std::size_t MEGAOCTET = 1048576;

const EVP_MD* condensat(ProtocoleAuth protocole) {
    switch (protocole) {
        case ProtocoleAuth::MD5: return EVP_md5();
        case ProtocoleAuth::SHA1: return EVP_sha1();
        case ProtocoleAuth::SHA224: return EVP_sha224();
        case ProtocoleAuth::SHA256: return EVP_sha256();
        case ProtocoleAuth::SHA384: return EVP_sha384();
        case ProtocoleAuth::SHA512: return EVP_sha512();
    }
    // Reached only by a value outside the listed enumerators, which falls back to SHA-1.
    return EVP_sha1();
}

[[noreturn]] void echec_crypto() { throw ErreurSnmp("échec du calcul cryptographique SNMPv3"); }

struct LibererContexte {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Hashes the pieces in order as one digest; the result has the digest's size, for example 20
// octets for SHA-1.
Cle hacher(ProtocoleAuth protocole, std::initializer_list<std::span<const std::uint8_t>> morceaux) {
    std::unique_ptr<EVP_MD_CTX, LibererContexte> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), condensat(protocole), nullptr) != 1) echec_crypto();
    for (const auto m : morceaux) {
        if (EVP_DigestUpdate(ctx.get(), m.data(), m.size()) != 1) echec_crypto();
    }
    Cle sortie(static_cast<std::size_t>(EVP_MAX_MD_SIZE));
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx.get(), sortie.data(), &n) != 1) echec_crypto();
    sortie.resize(n);
    return sortie;
}

// DES lives in OpenSSL 3's legacy provider, which is not loaded by default; the default one
// must then be loaded by hand too. Done once, when the first DES key is used.
// Both are given back at exit, so that leak checkers see nothing left.
bool fournisseur_des() {
    // A function-local static, so the providers are loaded by the first call only, and its
    // destructor unloads them at exit, legacy first.
    static const struct Fournisseurs {
        OSSL_PROVIDER* defaut = OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER* ancien = OSSL_PROVIDER_load(nullptr, "legacy");
        ~Fournisseurs() {
            if (ancien) OSSL_PROVIDER_unload(ancien);
            if (defaut) OSSL_PROVIDER_unload(defaut);
        }
    } fournisseurs;
    // Only the legacy provider decides success; whether the default one loaded is not looked at
    // here.
    return fournisseurs.ancien != nullptr;
}

const EVP_CIPHER* chiffre_de(ProtocoleChiffrement protocole) {
    switch (protocole) {
        case ProtocoleChiffrement::DES:
            if (!fournisseur_des()) throw ErreurSnmp("chiffrement DES indisponible sur cet ordinateur");
            return EVP_des_cbc();
        case ProtocoleChiffrement::AES128: return EVP_aes_128_cfb128();
        case ProtocoleChiffrement::AES192: return EVP_aes_192_cfb128();
        case ProtocoleChiffrement::AES256: return EVP_aes_256_cfb128();
    }
    return EVP_aes_128_cfb128();
}

std::size_t taille_cle_chiffre(ProtocoleChiffrement protocole) {
    switch (protocole) {
        case ProtocoleChiffrement::DES: return 16;  // 8 of key, then 8 of pre-IV
        case ProtocoleChiffrement::AES128: return 16;
        case ProtocoleChiffrement::AES192: return 24;
        case ProtocoleChiffrement::AES256: return 32;
    }
    return 16;
}

// One pass of a cipher with no padding; the input's length is the caller's concern.
std::vector<std::uint8_t> passer(ProtocoleChiffrement protocole, const std::uint8_t* cle, const std::uint8_t* iv,
                                 std::span<const std::uint8_t> entree, bool chiffrement) {
    std::unique_ptr<EVP_CIPHER_CTX, LibererContexte> ctx(EVP_CIPHER_CTX_new());
    // The last argument picks the direction: 1 encrypts, 0 decrypts.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), chiffre_de(protocole), nullptr, cle, iv, chiffrement ? 1 : 0) != 1) {
        echec_crypto();
    }
    // Without padding the output length equals the input length; DES callers pad to whole 8-octet
    // blocks themselves, and CFB128 needs none.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // 16 spare octets leave room for whatever Final writes; the vector is cut to the real count
    // below.
    std::vector<std::uint8_t> sortie(entree.size() + 16);
    int n = 0;
    int fin = 0;
    if (EVP_CipherUpdate(ctx.get(), sortie.data(), &n, entree.data(), static_cast<int>(entree.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), sortie.data() + n, &fin) != 1) {
        echec_crypto();
    }
    sortie.resize(static_cast<std::size_t>(n + fin));
    return sortie;
}

void ecrire32(std::uint8_t* p, std::uint32_t v) {
    // Big-endian: 0x01020304 is written as 01 02 03 04.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

void effacer_memoire(void* p, std::size_t n) { OPENSSL_cleanse(p, n); }

bool codes_egaux(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Codes of different sizes are unequal without any comparison being made.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::size_t taille_condensat(ProtocoleAuth protocole) {
    return static_cast<std::size_t>(EVP_MD_get_size(condensat(protocole)));
}

std::size_t taille_code_auth(ProtocoleAuth protocole) {
    switch (protocole) {
        case ProtocoleAuth::MD5:
        case ProtocoleAuth::SHA1: return 12;
        case ProtocoleAuth::SHA224: return 16;
        case ProtocoleAuth::SHA256: return 24;
        case ProtocoleAuth::SHA384: return 32;
        case ProtocoleAuth::SHA512: return 48;
    }
    return 12;
}

Cle cle_du_mot_de_passe(ProtocoleAuth protocole, std::string& mot_de_passe) {
    // The guard wipes and clears the passphrase on every exit, including the throw for an empty
    // one and any crypto failure.
    struct Effacement {
        std::string& texte;
        ~Effacement() {
            OPENSSL_cleanse(texte.data(), texte.size());
            texte.clear();
        }
    } effacement{mot_de_passe};
    if (mot_de_passe.empty()) throw ErreurSnmp("mot de passe SNMPv3 vide");

    std::unique_ptr<EVP_MD_CTX, LibererContexte> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), condensat(protocole), nullptr) != 1) echec_crypto();
    // The passphrase repeated, 64 octets at a time, until one megabyte has been hashed.
    Cle bloc(64);
    std::size_t position = 0;
    // 1048576 / 64 gives 16384 blocks; position carries over between blocks, so with a 5-character
    // passphrase the second block starts at its fifth character.
    for (std::size_t fait = 0; fait < MEGAOCTET; fait += bloc.size()) {
        for (auto& o : bloc) {
            o = static_cast<std::uint8_t>(mot_de_passe[position]);
            position = (position + 1) % mot_de_passe.size();
        }
        if (EVP_DigestUpdate(ctx.get(), bloc.data(), bloc.size()) != 1) echec_crypto();
    }
    Cle sortie(static_cast<std::size_t>(EVP_MAX_MD_SIZE));
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx.get(), sortie.data(), &n) != 1) echec_crypto();
    sortie.resize(n);
    return sortie;
}

Cle localiser_cle(ProtocoleAuth protocole, const Cle& cle, std::span<const std::uint8_t> id_moteur) {
    // The key, the engine id, then the key again, fed into one digest.
    return hacher(protocole, {cle, id_moteur, cle});
}

Cle cle_de_chiffrement(ProtocoleAuth auth, ProtocoleChiffrement chiffrement, const Cle& cle_localisee) {
    const auto voulu = taille_cle_chiffre(chiffrement);
    Cle cle = cle_localisee;
    // For example, SHA-1 (20 octets) with AES-256 (32) takes one step: appending H of the 20
    // octets gives 40, which is then cut to 32. MD5 with AES-128 needs no step.
    while (cle.size() < voulu) {
        const auto suite = hacher(auth, {cle});
        cle.insert(cle.end(), suite.begin(), suite.end());
    }
    cle.resize(voulu);
    return cle;
}

std::vector<std::uint8_t> code_auth(ProtocoleAuth protocole, const Cle& cle, std::span<const std::uint8_t> message) {
    std::uint8_t sortie[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!HMAC(condensat(protocole), cle.data(), static_cast<int>(cle.size()), message.data(), message.size(), sortie,
              &n)) {
        echec_crypto();
    }
    // Cut to the size the message carries; a 32-octet SHA-256 HMAC becomes 24 octets.
    std::vector<std::uint8_t> code(sortie, sortie + std::min<std::size_t>(n, taille_code_auth(protocole)));
    OPENSSL_cleanse(sortie, sizeof sortie);
    return code;
}

std::vector<std::uint8_t> chiffrer(ProtocoleChiffrement protocole, const Cle& cle, std::uint32_t boots,
                                   std::uint32_t temps, std::uint64_t sel, std::span<const std::uint8_t> clair,
                                   std::vector<std::uint8_t>& parametres) {
    // The key must be at least as long as the cipher needs; a shorter one throws.
    if (cle.size() < taille_cle_chiffre(protocole)) echec_crypto();
    std::uint8_t iv[16];
    // For DES, the salt is the 4 octets of boots followed by the low 32 bits of sel, and the IV is
    // the key's octets 8 to 15 XORed with that salt.
    if (protocole == ProtocoleChiffrement::DES) {
        // Salt: the engine's boots then our counter; the IV is the key's second half masked by it.
        parametres.assign(8, 0);
        ecrire32(parametres.data(), boots);
        ecrire32(parametres.data() + 4, static_cast<std::uint32_t>(sel));
        for (int i = 0; i < 8; ++i) iv[i] = static_cast<std::uint8_t>(cle[8 + i] ^ parametres[i]);
        std::vector<std::uint8_t> rempli(clair.begin(), clair.end());
        // Zero-padded up to whole blocks, so 13 octets become 16; the padding stays in the
        // ciphertext.
        rempli.resize((rempli.size() + 7) / 8 * 8, 0);
        return passer(protocole, cle.data(), iv, rempli, true);
    }
    parametres.assign(8, 0);
    // For AES, the salt is all 64 bits of sel, big-endian, and the 16-octet IV is boots, time,
    // then salt.
    for (int i = 0; i < 8; ++i) parametres[i] = static_cast<std::uint8_t>(sel >> (56 - 8 * i));
    ecrire32(iv, boots);
    ecrire32(iv + 4, temps);
    std::copy(parametres.begin(), parametres.end(), iv + 8);
    return passer(protocole, cle.data(), iv, clair, true);
}

std::optional<std::vector<std::uint8_t>> dechiffrer(ProtocoleChiffrement protocole, const Cle& cle,
                                                    std::uint32_t boots, std::uint32_t temps,
                                                    std::span<const std::uint8_t> parametres,
                                                    std::span<const std::uint8_t> chiffre) {
    // Salts that are not exactly 8 octets, and keys that are too short, give nullopt here rather
    // than a throw.
    if (parametres.size() != 8 || cle.size() < taille_cle_chiffre(protocole)) return std::nullopt;
    std::uint8_t iv[16];
    if (protocole == ProtocoleChiffrement::DES) {
        // DES ciphertext must be whole blocks; CFB accepts any length.
        if (chiffre.size() % 8 != 0) return std::nullopt;
        for (int i = 0; i < 8; ++i) iv[i] = static_cast<std::uint8_t>(cle[8 + i] ^ parametres[i]);
        return passer(protocole, cle.data(), iv, chiffre, false);
    }
    // Same IV layout as chiffrer, with the boots and time passed in by the caller.
    ecrire32(iv, boots);
    ecrire32(iv + 4, temps);
    std::copy(parametres.begin(), parametres.end(), iv + 8);
    return passer(protocole, cle.data(), iv, chiffre, false);
}

}  // namespace releve::snmp
