#pragma once
// SNMPv3 messages with the user-based security model: the requests we send (signed and
// encrypted as the user's level asks) and the answers and reports we accept. Pure functions
// over octets and keys; no sockets, no clock.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "snmp/ber.hpp"
#include "snmp/usm.hpp"

namespace releve::snmp {

// What protects our messages to one agent: the keys are already localised to its engine id.
struct SecuriteV3 {
    NiveauSecurite niveau = NiveauSecurite::SansAuthentification;
    std::string utilisateur;
    ProtocoleAuth auth = ProtocoleAuth::SHA1;
    Cle cle_auth;
    ProtocoleChiffrement chiffrement = ProtocoleChiffrement::AES128;
    Cle cle_chiffrement;  // already cut or lengthened for the cipher
};

// The agent's engine as its messages describe it.
struct MoteurV3 {
    Octets id;
    std::uint32_t boots = 0;
    std::uint32_t temps = 0;
};

struct RequeteV3 {
    std::uint32_t id = 0;  // msgID and request id alike
    TypePdu type = TypePdu::GetRequest;
    ChampsPdu champs;
    std::vector<std::string> oids;
    std::string contexte;
    std::uint64_t sel = 0;  // the privacy salt's counter, new for every message
};

// A request: signed when the level says so, its scoped PDU encrypted for authPriv.
Octets construire_requete_v3(const RequeteV3& requete, const SecuriteV3& securite, const MoteurV3& moteur);

// The probe that asks an agent for its engine id: no user, no security, no binding. It carries
// no credential, so an agent can only count it as an unknown engine id.
Octets construire_sonde_v3(std::uint32_t id);

// The reasons an agent's Report gives.
enum class RapportV3 {
    MoteurInconnu,       // usmStatsUnknownEngineIDs
    HorsFenetre,         // usmStatsNotInTimeWindows
    UtilisateurInconnu,  // usmStatsUnknownUserNames
    CodeFaux,            // usmStatsWrongDigests
    Dechiffrement,       // usmStatsDecryptionErrors
    NiveauRefuse,        // usmStatsUnsupportedSecLevels
    ContexteInconnu,     // snmpUnknownContexts, snmpUnavailableContexts
    Autre,
};
// The French reason shown to the user.
std::string texte_rapport(RapportV3 rapport);

struct ReponseV3 {
    MoteurV3 moteur;
    bool authentifiee = false;  // its code was checked against our key
    std::optional<RapportV3> rapport;  // a Report; otherwise the Response below
    Reponse reponse;
};

// The answer to the message id (a Response whose request id is id too, or a Report), or nullopt
// for anything else: malformed, another message's, a code that does not verify with our key, a
// Response that is not signed when we sign, a content that does not decrypt. Without a key
// (securite nullptr: the probe) only unsigned messages are read. Never throws or reads outside
// the datagram.
std::optional<ReponseV3> lire_reponse_v3(std::span<const std::uint8_t> datagramme, std::uint32_t id,
                                         const SecuriteV3* securite);

namespace detail {
// The scoped PDU of an answer, in clear or once decrypted: a Report goes to r.rapport, the
// Response to id (only when reponse_admise) to r.reponse. False for anything else.
bool lire_portee(std::span<const std::uint8_t> portee, std::uint32_t id, bool reponse_admise, ReponseV3& r);
}  // namespace detail

}  // namespace releve::snmp
