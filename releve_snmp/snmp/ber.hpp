#pragma once
// BER encoding of SNMP v1/v2c requests and decoding of responses.
// Pure functions, no state, no sockets. Only GetRequest, GetNextRequest and
// GetBulkRequest are ever built: nothing here can write to a device.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/valeur.hpp"
#include "snmp/reglages.hpp"

namespace releve::snmp {

using Octets = std::vector<std::uint8_t>;

enum class TypePdu : std::uint8_t {
    GetRequest = 0xA0,
    GetNextRequest = 0xA1,
    GetBulkRequest = 0xA5,
};

// The PDU's two integers between the request id and the bindings. A GetBulkRequest carries
// non-repeaters and max-repetitions there; a GetRequest or GetNextRequest carries error status
// and error index in the same places, which a request always leaves at 0.
struct ChampsPdu {
    std::uint32_t non_repetes = 0;
    std::uint32_t repetitions_max = 0;
};

// Encoding.
Octets construire_requete(std::string_view communaute, TypePdu type_pdu, std::uint32_t id_requete,
                          ChampsPdu champs, const std::vector<std::string>& oids, VersionSnmp version = V2C);

// Decoding. Never throws or reads outside the given octets.
using Liaisons = std::vector<std::pair<std::string, Valeur>>;
struct Reponse {
    std::int64_t statut_erreur;
    Liaisons liaisons;
};
// nullopt for any datagram that is not a well-formed answer to id_attendu.
std::optional<Reponse> lire_reponse(std::span<const std::uint8_t> datagramme, std::int64_t id_attendu);

// OID order: the arcs compared one by one as numbers, a proper prefix first (detail::cle_oid gives
// the key). Also orders IPv4 texts.
bool cle_inferieure(std::string_view a, std::string_view b);
// True when oid equals racine or begins with racine followed by "." (whole arcs). Part of this
// module's interface despite its underscore: the walks and the tests rely on it.
bool _dans_branche(std::string_view oid, std::string_view racine);
// Strictly below: racine followed by "." and at least one more character (a column's instances,
// a table's cells), never racine itself.
bool sous_racine(std::string_view oid, std::string_view racine);

}  // namespace releve::snmp
