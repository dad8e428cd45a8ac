#pragma once
// The cryptography of SNMPv3's user-based security: keys from passphrases, their localisation to
// one agent, the truncated HMACs that sign messages and the ciphers that hide their contents.
// Everything here is computed by libcrypto; nothing keeps state between calls.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace releve::snmp {

enum class ProtocoleAuth { MD5, SHA1, SHA224, SHA256, SHA384, SHA512 };
enum class ProtocoleChiffrement { DES, AES128, AES192, AES256 };

// The values are the msgFlags bits (authentication 1, privacy 2).
enum class NiveauSecurite : std::uint8_t {
    SansAuthentification = 0,  // noAuthNoPriv
    Authentification = 1,      // authNoPriv
    Chiffrement = 3,           // authPriv
};

// Memory that is wiped before it is given back, so that a key leaves no copy behind when its
// vector grows, is moved or goes.
void effacer_memoire(void* p, std::size_t n);
template <class T>
struct AllocateurEfface {
    using value_type = T;
    AllocateurEfface() = default;
    template <class U>
    AllocateurEfface(const AllocateurEfface<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        effacer_memoire(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const AllocateurEfface<U>&) const noexcept { return true; }
};
using Cle = std::vector<std::uint8_t, AllocateurEfface<std::uint8_t>>;

// A v3 user as the settings give it: the passphrases are already turned into the user's keys
// (not yet localised: that needs the agent's engine id) and wiped.
struct IdentifiantsV3 {
    std::string utilisateur;
    NiveauSecurite niveau = NiveauSecurite::SansAuthentification;
    ProtocoleAuth auth = ProtocoleAuth::SHA1;
    Cle cle_auth;
    ProtocoleChiffrement chiffrement = ProtocoleChiffrement::AES128;
    Cle cle_chiffrement;  // from the privacy passphrase, by the authentication protocol's hash
    std::string contexte;
};

// The digest's full size, and the size of the code a message carries (RFC 3414 and RFC 7860:
// 12 octets for MD5 and SHA-1, 16, 24, 32 and 48 for the SHA-2 family).
std::size_t taille_condensat(ProtocoleAuth protocole);
std::size_t taille_code_auth(ProtocoleAuth protocole);

// Equal in a time that does not depend on where they differ (codes of the same size only).
bool codes_egaux(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// The user's key from a passphrase: the passphrase repeated over one megabyte and hashed. The
// passphrase is wiped as soon as it has been used, whatever happens.
Cle cle_du_mot_de_passe(ProtocoleAuth protocole, std::string& mot_de_passe);

// The key of one agent: H(key || engine id || key).
Cle localiser_cle(ProtocoleAuth protocole, const Cle& cle, std::span<const std::uint8_t> id_moteur);

// The cipher's key from the localised privacy key: cut to the cipher's size, or lengthened for
// AES-192 and AES-256 when the digest is shorter (each step appends the hash of all so far, as
// net-snmp's agent does).
Cle cle_de_chiffrement(ProtocoleAuth auth, ProtocoleChiffrement chiffrement, const Cle& cle_localisee);

// The truncated HMAC of a whole message.
std::vector<std::uint8_t> code_auth(ProtocoleAuth protocole, const Cle& cle, std::span<const std::uint8_t> message);

// Encrypts a scoped PDU; parametres gets the privacy parameters the message carries (the salt).
// sel is the sender's running counter, new for every message.
std::vector<std::uint8_t> chiffrer(ProtocoleChiffrement protocole, const Cle& cle, std::uint32_t boots,
                                   std::uint32_t temps, std::uint64_t sel, std::span<const std::uint8_t> clair,
                                   std::vector<std::uint8_t>& parametres);

// nullopt when the privacy parameters or the length cannot belong to this cipher.
std::optional<std::vector<std::uint8_t>> dechiffrer(ProtocoleChiffrement protocole, const Cle& cle,
                                                    std::uint32_t boots, std::uint32_t temps,
                                                    std::span<const std::uint8_t> parametres,
                                                    std::span<const std::uint8_t> chiffre);

}  // namespace releve::snmp
