#pragma once
// The SNMPv3 user of a run, from the console's options or from a settings file: the texts as
// typed, checked, then turned into keys. The passphrases live only as long as the key
// derivation needs them and are wiped wherever this module held them.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "snmp/usm.hpp"

namespace releve::modes {

// The texts as given. Wipes its passphrases when it goes.
struct TextesV3 {
    std::optional<std::string> utilisateur;
    std::optional<std::string> niveau;               // noAuthNoPriv, authNoPriv, authPriv
    std::optional<std::string> auth;                 // MD5, SHA, SHA-224 ... SHA-512
    std::optional<std::string> mot_de_passe_auth;
    std::optional<std::string> chiffrement;          // DES, AES, AES-192, AES-256
    std::optional<std::string> mot_de_passe_chiffrement;
    std::optional<std::string> contexte;

    TextesV3() = default;
    TextesV3(const TextesV3&) = delete;
    TextesV3& operator=(const TextesV3&) = delete;
    ~TextesV3();
    bool vide() const;
};

// Wipes a text's octets and empties it.
void effacer_texte(std::string& texte);

// The user's keys. The level, when not given, is the highest the passphrases allow; the
// protocols default to SHA and AES. Throws ValeurInvalide (French) for a missing user, an unknown
// level or protocol, a level without its passphrase, a passphrase shorter than 8 characters.
// The passphrases in textes are wiped, whatever happens.
std::shared_ptr<const snmp::IdentifiantsV3> identifiants_v3(TextesV3& textes);

// The settings file of an unattended run: "cle = valeur" lines (utilisateur, niveau, auth,
// mot_de_passe_auth, chiffrement, mot_de_passe_chiffrement, contexte), "#" comments, UTF-8.
// Refused (ValeurInvalide) unless it is a regular file that only its owner, who runs us, may
// read or write; then as identifiants_v3. What was read is wiped.
std::shared_ptr<const snmp::IdentifiantsV3> lire_fichier_v3(const std::filesystem::path& fichier);

}  // namespace releve::modes
