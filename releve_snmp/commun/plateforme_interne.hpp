#pragma once
// What the POSIX and the Windows halves of the platform share; not for the other modules.
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace releve::plateforme::detail {

// Taken by each file write, and for good by retenir_ecritures.
std::timed_mutex& verrou_ecritures();

// A hidden temporary name in the folder for the file "base...", unlikely to be taken.
std::filesystem::path nom_temporaire(const std::filesystem::path& dossier, std::string_view base);

// Candidate names: base.ext, base_2.ext, base_3.ext...
std::filesystem::path candidat(const std::filesystem::path& dossier, std::string_view base,
                               std::string_view extension, int n);

// Enough for every run of one second on one computer; past it something is wrong with the folder.
constexpr int ESSAIS_DE_NOMS = 1000;

// The message names the file that was meant, as for any file that cannot be written.
[[noreturn]] void echec_ecriture(const std::filesystem::path& chemin);

// The local calendar time of t (each system has its own thread-safe call).
std::tm heure_locale(std::time_t t);

}  // namespace releve::plateforme::detail
