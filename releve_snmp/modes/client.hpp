#pragma once
// Entry of the guided reading of the whole local network (client mode).
#include <optional>
#include <string>
#include <vector>

namespace releve::modes {

// Runs the client mode on the console and gives the exit status of the run.
// `dossier` is the --dossier value as typed (absent when the option was not given).
int lancer_mode_client(const std::string& communaute, double delai, int port, const std::vector<int>& versions,
                       const std::optional<std::string>& dossier);

}  // namespace releve::modes
