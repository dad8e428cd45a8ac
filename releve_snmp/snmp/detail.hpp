#pragma once
// The SNMP module's internal helpers, for its own sources and the tests only: other modules
// go through construire_requete and lire_reponse (snmp/ber.hpp).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commun/blocs_ber.hpp"
#include "commun/valeur.hpp"
#include "snmp/ber.hpp"

namespace releve::snmp::detail {

// The BER tags of SNMP messages, one list for every message version.
inline constexpr std::uint8_t TAG_ENTIER = 0x02;
inline constexpr std::uint8_t TAG_OCTETS = 0x04;
inline constexpr std::uint8_t TAG_NUL = 0x05;
inline constexpr std::uint8_t TAG_OID = 0x06;
inline constexpr std::uint8_t TAG_SEQUENCE = 0x30;
inline constexpr std::uint8_t TAG_ADRESSE_IP = 0x40;
inline constexpr std::uint8_t TAG_COMPTEUR32 = 0x41;
inline constexpr std::uint8_t TAG_JAUGE32 = 0x42;
inline constexpr std::uint8_t TAG_TEMPS = 0x43;  // TimeTicks
inline constexpr std::uint8_t TAG_COMPTEUR64 = 0x46;
inline constexpr std::uint8_t TAG_OBJET_ABSENT = 0x80;      // noSuchObject
inline constexpr std::uint8_t TAG_INSTANCE_ABSENTE = 0x81;  // noSuchInstance
inline constexpr std::uint8_t TAG_FIN_DE_VUE = 0x82;        // endOfMibView
inline constexpr std::uint8_t TAG_REPONSE = 0xA2;
inline constexpr std::uint8_t TAG_RAPPORT = 0xA8;

// Encoding.
Octets encoder_longueur(std::size_t n);
Octets encoder_bloc(std::uint8_t tag, std::span<const std::uint8_t> contenu);
Octets encoder_entier(std::uint64_t n);
Octets encoder_oid(std::string_view oid);
// A request PDU, tag included.
Octets encoder_pdu(TypePdu type_pdu, std::uint32_t id_requete, ChampsPdu champs, const std::vector<std::string>& oids);

// Decoding. None of these throws or reads outside the given octets.
using Bloc = ber::Bloc;
std::optional<Bloc> lire_bloc(std::span<const std::uint8_t> octets, std::size_t position);
std::optional<std::string> decoder_oid(std::span<const std::uint8_t> contenu);
std::string decoder_texte(std::span<const std::uint8_t> contenu);
// nullopt only for an OBJECT IDENTIFIER value that cannot be decoded (the datagram is then dropped).
// Integers wider than 64 bits come out as the "0x" hexadecimal text of their content.
std::optional<Valeur> decoder_valeur(std::uint8_t tag, std::span<const std::uint8_t> contenu);

// The PDU whose block starts at position, when its tag is tag_attendu and, if one is given, its
// request id is id_attendu (a v3 Report may carry another).
std::optional<Reponse> lire_pdu(std::span<const std::uint8_t> octets, std::size_t position, std::uint8_t tag_attendu,
                                std::optional<std::int64_t> id_attendu);
// A signed INTEGER's content that fits 64 bits.
std::optional<std::int64_t> lire_entier(std::span<const std::uint8_t> contenu);

// OID order key: the arcs as numbers (saturated beyond 64 bits; cle_inferieure is exact).
std::vector<std::uint64_t> cle_oid(std::string_view oid);

}  // namespace releve::snmp::detail
