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
Octets _longueur(std::size_t n);
Octets _bloc(std::uint8_t tag, std::span<const std::uint8_t> contenu);
Octets _entier(std::uint64_t n);
Octets _oid(std::string_view oid);
Octets construire_requete(std::string_view communaute, TypePdu type_pdu, std::uint32_t id_requete,
                          ChampsPdu champs, const std::vector<std::string>& oids, VersionSnmp version = V2C);

// Decoding. None of these throws or reads outside the given octets.
struct Bloc {
    std::uint8_t tag;
    std::size_t debut_contenu;
    std::size_t fin;
};
std::optional<Bloc> _lire_bloc(std::span<const std::uint8_t> octets, std::size_t position);
std::optional<std::string> _decoder_oid(std::span<const std::uint8_t> contenu);
std::string _texte(std::span<const std::uint8_t> contenu);
// nullopt only for an OBJECT IDENTIFIER value that cannot be decoded (the datagram is then dropped).
// Integers wider than 64 bits come out as the "0x" hexadecimal text of their content.
std::optional<Valeur> _decoder_valeur(std::uint8_t tag, std::span<const std::uint8_t> contenu);

using Liaisons = std::vector<std::pair<std::string, Valeur>>;
struct Reponse {
    std::int64_t statut_erreur;
    Liaisons liaisons;
};
// nullopt for any datagram that is not a well-formed answer to id_attendu.
std::optional<Reponse> lire_reponse(std::span<const std::uint8_t> datagramme, std::int64_t id_attendu);

// OID order key: the arcs compared one by one, a proper prefix first. Also orders IPv4 texts.
std::vector<std::uint64_t> _cle(std::string_view oid);
bool cle_inferieure(std::string_view a, std::string_view b);
// True when oid equals racine or begins with racine followed by "." (whole arcs).
bool _dans_branche(std::string_view oid, std::string_view racine);
// Strictly below: racine followed by "." and at least one more character (a column's instances,
// a table's cells), never racine itself.
bool sous_racine(std::string_view oid, std::string_view racine);

}  // namespace releve::snmp
