#pragma once
// Address ranges typed by a user, and this computer's own local network.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/crochet.hpp"

namespace releve::reseau {

// Most addresses one sweep accepts.
inline constexpr std::uint64_t TAILLE_MAXIMALE_PLAGE = 4096;

// A range reduced to its bounds: every address from premiere to derniere, both included.
struct Plage {
    std::uint32_t premiere;
    std::uint32_t derniere;
    std::uint64_t taille() const { return std::uint64_t{derniere} - premiere + 1; }
};

// Reads a range text without listing it, so that the size of "10.0.0.0/8" costs nothing:
//   dash form "A-B" (cut at the first "-", each side trimmed), A to B;
//   network form "A", "A/len" or "A/mask" (netmask or host mask, no blank anywhere), host bits
//   of A ignored, network and broadcast addresses left out up to /30.
// Throws ValeurInvalide with a French message.
Plage analyser_plage(std::string_view texte);

// Throws ValeurInvalide "plage trop grande (%d adresses, maximum 4096)." above the limit.
void verifier_taille(const Plage& plage);

// The range's addresses as dotted texts, in ascending order. Refuses a range above the limit
// before listing anything, so no typed text can make it build billions of texts.
std::vector<std::string> adresses_de_la_plage(std::string_view texte);

// This computer's IPv4 address on its network: the address a UDP socket would send from
// towards 10.255.255.255 (connecting a UDP socket sends nothing), else the address its host
// name resolves to; absent when neither works.
std::optional<std::string> adresse_locale();

// The /24 network holding an address, "a.b.c.0/24", whatever the real mask; absent for an
// empty or malformed text, a non-local address, or a loopback address.
std::optional<std::string> plage_de_l_adresse(std::string_view adresse);

// The local range, through PLAGE_LOCALE.
std::optional<std::string> plage_locale();

// Default: plage_de_l_adresse of adresse_locale(). The window program (--plage) and the tests put a
// fixed range in its place; the thread that runs a client mode replaces it for that run.
extern Crochet<std::optional<std::string>()> PLAGE_LOCALE;

}  // namespace releve::reseau
