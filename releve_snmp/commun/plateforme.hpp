#pragma once
// Files, folders and clock: the few platform services the reading logic needs.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace releve::plateforme {

// The folder that holds the running program.
std::filesystem::path dossier_du_programme();
// The user's home folder (HOME, or USERPROFILE on Windows), when known.
std::optional<std::filesystem::path> dossier_personnel();

// A path as UTF-8 text, for messages and JSON.
std::string texte_chemin(const std::filesystem::path& chemin);
// A UTF-8 text as a path.
std::filesystem::path chemin_depuis_texte(std::string_view utf8);

// Writes a whole UTF-8 text file, replacing a file of the same name. "\n" becomes the
// platform's line end (CR LF on Windows). Throws std::runtime_error on failure.
void ecrire_fichier_texte(const std::filesystem::path& chemin, std::string_view contenu);
// Holds back every later ecrire_fichier_texte of the process for good, once the one in
// progress (if any) is done, waiting at most `limite` for it; true when none is in progress
// any more. For a program that ends while another thread may still be writing a file.
bool retenir_ecritures(std::chrono::milliseconds limite);
// Reads a whole file as octets. Throws std::runtime_error on failure.
std::string lire_fichier(const std::filesystem::path& chemin);

// This computer's host name, as the system reports it ("" when unknown).
std::string nom_machine();
// One line naming the operating system and its release, then further version and machine
// details, joined by hyphens ("Linux-6.1.0-18-amd64-#1 SMP ...-x86_64").
std::string description_systeme();

// The local date and time as "%Y-%m-%d_%H%M%S".
std::string horodatage_maintenant();

}  // namespace releve::plateforme
