#pragma once
// Files, folders and clock: the few platform services the reading logic needs.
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

// Writes a whole UTF-8 text file under a name that no other file holds, and gives its path. The
// name is "<base><extension>" in the folder, or "<base>_2<extension>", "_3"... when it is taken:
// a result file never replaces another, not even one of a run in the same second. The text goes
// to a temporary file in the same folder, is flushed to disk and only then takes its name, so
// that a full disk or a crash leaves no cut file behind; the temporary file is removed on
// failure. "\n" becomes the platform's line end. Throws std::runtime_error "impossible d'écrire
// le fichier <folder/base+extension>" on failure; the folder is not created.
std::filesystem::path ecrire_fichier_nouveau(const std::filesystem::path& dossier, std::string_view base,
                                             std::string_view extension, std::string_view contenu);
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
