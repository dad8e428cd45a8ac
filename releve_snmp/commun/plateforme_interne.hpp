#pragma once
// What the POSIX and the Windows halves of the platform share; not for the other modules.
#include <ctime>
#include <filesystem>
#include <string_view>

namespace releve::plateforme::detail {

// The local calendar time of t (each system has its own thread-safe call).
std::tm heure_locale(std::time_t t);

// Why lire_fichier_prive refuses a file, worded once for both systems; `remede` says how to
// close the file to others on this system.
enum class RefusFichierPrive { Lien, PasOrdinaire, AutreProprietaire, Ouvert };
[[noreturn]] void refuser_fichier_prive(const std::filesystem::path& chemin, RefusFichierPrive refus,
                                        std::string_view remede = {});

}  // namespace releve::plateforme::detail
