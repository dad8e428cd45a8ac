// The platform services on Linux and macOS.
#include "commun/plateforme.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "commun/plateforme_interne.hpp"

namespace releve::plateforme {

namespace fs = std::filesystem;

fs::path dossier_du_programme() {
    if (const auto programme = chemin_du_programme()) return programme->parent_path();
    return fs::current_path();
}

std::optional<fs::path> dossier_personnel() {
    if (const char* p = std::getenv("HOME"); p && *p) return fs::path(p);
    return std::nullopt;
}

std::optional<fs::path> dossier_des_donnees() {
#if defined(__APPLE__)
    if (const auto maison = dossier_personnel()) return *maison / "Library" / "Application Support" / "NUBRO";
#else
    // The variable counts only as an absolute path, as its own rules say.
    if (const auto etat = variable_environnement("XDG_STATE_HOME"); etat && !etat->empty()) {
        const auto chemin = chemin_depuis_texte(*etat);
        if (chemin.is_absolute()) return chemin / "nubro";
    }
    if (const auto maison = dossier_personnel()) return *maison / ".local" / "state" / "nubro";
#endif
    return std::nullopt;
}

std::optional<std::string> variable_environnement(const char* nom) {
    const char* v = std::getenv(nom);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string nom_machine() {
    char tampon[256] = {};
    if (gethostname(tampon, sizeof tampon - 1) != 0) return {};
    return tampon;
}

std::string description_systeme() {
    struct utsname u {};
    if (uname(&u) != 0) return "inconnu";
    std::string r = std::string(u.sysname) + "-" + u.release + "-" + u.version + "-" + u.machine;
    for (char& c : r) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return r;
}

bool synchroniser_dossier(const fs::path& dossier) {
    const int d = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return false;
    const bool ok = ::fsync(d) == 0;
    ::close(d);
    return ok;
}

VerrouFichier::VerrouFichier(const fs::path& chemin, std::chrono::milliseconds attente) : poignee_(-1) {
    const int d = ::open(chemin.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (d < 0)
        throw std::runtime_error("impossible d'ouvrir le verrou " + texte_chemin(chemin) + " : " +
                                 std::generic_category().message(errno));
    poignee_ = d;
    const auto limite = std::chrono::steady_clock::now() + attente;
    for (;;) {
        if (::flock(d, LOCK_EX | LOCK_NB) == 0) {
            tenu_ = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        if (std::chrono::steady_clock::now() >= limite) return;
        ::usleep(100 * 1000);
    }
}

VerrouFichier::~VerrouFichier() {
    // Closing the descriptor releases the lock.
    if (poignee_ >= 0) ::close(static_cast<int>(poignee_));
}

std::tm detail::heure_locale(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

}  // namespace releve::plateforme
