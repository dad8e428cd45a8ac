#pragma once
// The commands an administrator runs on the service's machine: customers and their tokens.
#include <filesystem>
#include <ostream>
#include <string>

#include "stockage/depot.hpp"

namespace nubro::administration {

// config_envoi.json for a customer, as the sending programs read it: created new (never over an
// existing file), readable and writable by its owner only, on disk before this returns.
void ecrire_config_envoi(const std::filesystem::path& fichier, const std::string& url, const std::string& jeton,
                         const std::string& societe);

// Its text, for the desk's download as for the file above.
std::string texte_config_envoi(const std::string& url, const std::string& jeton, const std::string& societe);

// Refuses what the sending programs would refuse: only https addresses.
void verifier_url(const std::string& url);

}  // namespace nubro::administration
