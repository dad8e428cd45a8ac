#pragma once
// Each system's part of --planifier: which definition it writes, where, and the command that
// registers it (planification_windows.cpp, planification_macos.cpp, planification_linux.cpp;
// CMake picks one). For the modes module's own sources only.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace releve::modes::systeme {

// The folder the definition goes to, given the system's own place (absent when it is unknown):
// --dossier when given, else that place, checked for the printed command. Throws when there is
// none.
using ChoixDossier = std::function<std::filesystem::path(const std::optional<std::filesystem::path>& defaut)>;

// Writes this system's definition for the program at `programme` (its path as UTF-8 text) into
// the folder `dossier` chooses, created when missing, and prints the command that registers it.
// The definition is made before the folder is chosen: a text it cannot carry stops the run first.
void planifier(const std::string& programme, const std::vector<std::string>& arguments, const ChoixDossier& dossier);

// One word for a POSIX shell, in single quotes.
std::string argument_shell(const std::string& t);

}  // namespace releve::modes::systeme
