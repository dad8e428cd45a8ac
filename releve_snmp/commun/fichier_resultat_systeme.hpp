#pragma once
// The few system calls of the result-file writer (fichier_resultat.cpp), one file per system
// family chosen by CMake; not for the other modules.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace releve::plateforme::detail {

// An open file: a descriptor, or the value of a handle.
using Poignee = std::intptr_t;
inline constexpr Poignee AUCUNE = -1;  // also the value of Windows' INVALID_HANDLE_VALUE

// A new file, open for reading and writing; AUCUNE when it exists already or cannot be made.
Poignee creer_exclusif(const std::filesystem::path& chemin);
// Octets written at the end, 0 on failure.
std::size_t ecrire_morceau(Poignee p, const char* octets, std::size_t n);
// Octets read at `position`, 0 at the end or on failure.
std::size_t lire_a(Poignee p, std::uint64_t position, char* octets, std::size_t n);
// On a full disk some file systems only fail here, when the data really go down.
bool synchroniser(Poignee p);
bool fermer(Poignee p);
void supprimer(const std::filesystem::path& chemin);

// Gives the closed temporary file the name `chemin` in its folder, replacing whatever held it
// (a symbolic link itself, not its target), in one step; false when the system refuses.
bool remplacer_par(const std::filesystem::path& temporaire, const std::filesystem::path& chemin);

// Appends text to what waits to be written, with the system's line ends.
void ajouter_texte(std::string& tampon, std::string_view texte);

// Gives the written, synchronised temporary file the first free name among candidat(1),
// candidat(2)... candidat(essais), never replacing a file. On success the file is closed, its
// temporary name gone and `poignee` AUCUNE. nullopt when the folder refuses: the file is then
// still open as `poignee` under its temporary name. Throws std::runtime_error "impossible
// d'écrire le fichier <candidat(1)>" when the file cannot even be kept.
std::optional<std::filesystem::path> nommer_sans_remplacer(Poignee& poignee, const std::filesystem::path& temporaire,
                                                           const std::function<std::filesystem::path(int)>& candidat,
                                                           int essais);

}  // namespace releve::plateforme::detail
