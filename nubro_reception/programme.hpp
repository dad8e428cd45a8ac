#pragma once
// The command line of nubro_reception: serve, or one administrative command.
#include <ostream>
#include <string>
#include <vector>

namespace nubro {

// Returns the exit status; messages go to `sortie` (the token, once) and `erreurs` (French).
// Serving returns when SIGINT or SIGTERM arrives, which the caller has blocked in every thread.
int principal(const std::vector<std::string>& arguments, std::ostream& sortie, std::ostream& erreurs);

// "127.0.0.1:8443" -> address and port; std::invalid_argument with a French reason otherwise.
std::pair<std::string, std::uint16_t> adresse_ecoute(const std::string& texte);
bool boucle_locale(const std::string& adresse_ipv4);

}  // namespace nubro
