#pragma once
// What a v3 client knows of one agent once its engine was discovered: the keys localised to it
// and its clock, to sign, encrypt and check every later message. Never modified after
// construction but for the salt counter, so the 8 walks of a reading share one.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commun/erreurs.hpp"
#include "snmp/message_v3.hpp"

namespace releve::snmp {

class SessionV3 {
public:
    // Localises the user's keys to the engine; the engine's boots and time are taken as of now.
    SessionV3(const IdentifiantsV3& identifiants, MoteurV3 moteur);

    NiveauSecurite niveau() const { return securite_.niveau; }
    const MoteurV3& moteur() const { return moteur_; }

    // A request with the engine's time as of now (its time at discovery plus what has passed).
    Octets requete(TypePdu type, ChampsPdu champs, const std::vector<std::string>& oids, std::uint32_t id) const;
    // The answer to id, when it is one; a signed Response must also be timely: one from an
    // earlier boot, or more than 150 s behind the agent's clock as the latest signed answers
    // tell it, is dropped like a forgery (a replay), and a later one moves that clock on.
    std::optional<ReponseV3> lire(std::span<const std::uint8_t> datagramme, std::uint32_t id) const;

private:
    SecuriteV3 securite_;
    MoteurV3 moteur_;
    std::string contexte_;
    std::chrono::steady_clock::time_point synchronisation_;
    mutable std::atomic<std::uint64_t> sel_;
    // The agent's clock as its signed answers tell it (the discovery's to begin with).
    mutable std::mutex horloge_;
    mutable std::uint32_t boots_vus_;
    mutable std::uint32_t temps_vu_;
    mutable std::chrono::steady_clock::time_point vu_le_;
};

// An agent's Report to one of our requests, as a failure: its French reason, and what the
// opening needs to decide whether to resynchronise.
class RapportRecu : public ErreurSnmp {
public:
    RapportRecu(RapportV3 rapport, MoteurV3 moteur, bool authentifie)
        : ErreurSnmp(texte_rapport(rapport)), rapport_(rapport), moteur_(std::move(moteur)), authentifie_(authentifie) {}
    RapportV3 rapport() const { return rapport_; }
    const MoteurV3& moteur() const { return moteur_; }
    bool authentifie() const { return authentifie_; }

private:
    RapportV3 rapport_;
    MoteurV3 moteur_;
    bool authentifie_;
};

// The message of an opening whose engine discovery and time synchronisation succeeded but whose
// encrypted request got nothing back: agents drop what they cannot decrypt without a word.
inline constexpr const char* PROBLEME_CHIFFREMENT =
    "la machine répond en SNMPv3 mais pas aux requêtes chiffrées : le mot de passe ou le protocole de "
    "chiffrement est probablement faux";

}  // namespace releve::snmp
