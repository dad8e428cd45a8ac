// The running program's own file on Linux.
#include "commun/plateforme.hpp"

namespace releve::plateforme {

std::optional<std::filesystem::path> chemin_du_programme() {
    // The kernel's own answer: the file that was started, under its present name.
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

}  // namespace releve::plateforme
