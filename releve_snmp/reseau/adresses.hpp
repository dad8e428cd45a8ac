#pragma once
// Dotted IPv4 addresses and the local-address rule.
#include <cstdint>
#include <string>
#include <string_view>

namespace releve::reseau {

// Exactly four decimal numbers 0..255 joined by ".", one to three ASCII digits each, no
// leading zero (a lone 0 is fine), nothing else. Throws ValeurInvalide with a French message.
std::uint32_t analyser_ipv4(std::string_view texte);
std::string texte_ipv4(std::uint32_t adresse);

// Private, loopback, link-local and the other special-purpose blocks that are not
// globally reachable.
bool est_adresse_locale(std::uint32_t adresse);
bool est_bouclage(std::uint32_t adresse);

// The local-address rule: parses the text (parser's own message on failure), then throws
// ValeurInvalide "%s n'est pas une adresse de réseau local : refusé par sécurité." when
// the address is not local.
void verifier_local(std::string_view texte);

}  // namespace releve::reseau
