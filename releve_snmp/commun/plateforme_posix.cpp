// The platform services on Linux and macOS.
#include "commun/plateforme.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "commun/plateforme_interne.hpp"

namespace releve::plateforme {

namespace fs = std::filesystem;

fs::path dossier_du_programme() {
#if defined(__APPLE__)
    uint32_t taille = 0;
    _NSGetExecutablePath(nullptr, &taille);
    std::vector<char> tampon(taille + 1);
    if (_NSGetExecutablePath(tampon.data(), &taille) == 0) {
        std::error_code ec;
        auto reel = fs::canonical(tampon.data(), ec);
        return (ec ? fs::path(tampon.data()) : reel).parent_path();
    }
#else
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path();
#endif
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

namespace {

[[noreturn]] void abandonner(const fs::path& temporaire, const fs::path& premier) {
    ::unlink(temporaire.c_str());
    detail::echec_ecriture(premier);
}

}  // namespace

fs::path ecrire_fichier_nouveau(const fs::path& dossier, std::string_view base, std::string_view extension,
                                std::string_view contenu) {
    const fs::path premier = detail::candidat(dossier, base, extension, 1);
    std::lock_guard ecriture(detail::verrou_ecritures());
    const fs::path temporaire = detail::nom_temporaire(dossier, base);
    const int fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) detail::echec_ecriture(premier);
    bool erreur = false;
    for (std::size_t fait = 0; fait < contenu.size() && !erreur;) {
        const auto n = ::write(fd, contenu.data() + fait, contenu.size() - fait);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) erreur = true;
        else fait += static_cast<std::size_t>(n);
    }
    // On a full disk some file systems only fail here, when the data really go down.
    if (!erreur && ::fsync(fd) != 0) erreur = true;
    if (::close(fd) != 0) erreur = true;
    if (erreur) abandonner(temporaire, premier);
    for (int n = 1; n <= detail::ESSAIS_DE_NOMS; ++n) {
        const auto chemin = detail::candidat(dossier, base, extension, n);
        // A hard link takes a name only when it is free, atomically.
        if (::link(temporaire.c_str(), chemin.c_str()) == 0) {
            ::unlink(temporaire.c_str());
            return chemin;
        }
        if (errno == EEXIST) continue;
        if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) abandonner(temporaire, premier);
        // A file system without hard links (FAT on a USB key...): the name is reserved by an
        // exclusive creation, then the finished file takes its place.
        const int reserve = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (reserve < 0) {
            if (errno == EEXIST) continue;
            abandonner(temporaire, premier);
        }
        ::close(reserve);
        if (::rename(temporaire.c_str(), chemin.c_str()) != 0) {
            ::unlink(chemin.c_str());
            abandonner(temporaire, premier);
        }
        return chemin;
    }
    abandonner(temporaire, premier);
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

std::tm detail::heure_locale(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

}  // namespace releve::plateforme
