// The running program's own file on macOS.
#include "commun/plateforme.hpp"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <mach-o/dyld.h>

namespace releve::plateforme {

std::optional<std::filesystem::path> chemin_du_programme() {
    // The path the program was started by, which may go through links; realpath resolves them
    // (a file already gone keeps the path as given).
    std::uint32_t taille = 0;
    _NSGetExecutablePath(nullptr, &taille);
    std::vector<char> tampon(taille + 1, '\0');
    if (_NSGetExecutablePath(tampon.data(), &taille) != 0) return std::nullopt;
    char reel[PATH_MAX];
    if (realpath(tampon.data(), reel) == nullptr) return std::filesystem::path(tampon.data());
    return std::filesystem::path(reel);
}

}  // namespace releve::plateforme
