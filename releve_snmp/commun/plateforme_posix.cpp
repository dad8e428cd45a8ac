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
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "commun/erreurs.hpp"
#include "commun/plateforme_interne.hpp"

namespace releve::plateforme {

namespace fs = std::filesystem;

// When the system cannot name the program's file, the current folder stands in, so the result is
// never empty.
fs::path dossier_du_programme() {
    if (const auto programme = chemin_du_programme()) return programme->parent_path();
    return fs::current_path();
}

std::optional<fs::path> dossier_personnel() {
    // An empty HOME counts as unset, so no relative path such as "/.local/state/nubro" can come
    // from it.
    if (const char* p = std::getenv("HOME"); p && *p) return fs::path(p);
    return std::nullopt;
}

std::optional<fs::path> dossier_des_donnees() {
#if defined(__APPLE__)
    // Without HOME, macOS falls through to nullopt at the end; XDG_STATE_HOME is not consulted
    // there.
    if (const auto maison = dossier_personnel()) return *maison / "Library" / "Application Support" / "NUBRO";
#else
    // The variable counts only as an absolute path, as its own rules say.
    if (const auto etat = variable_environnement("XDG_STATE_HOME"); etat && !etat->empty()) {
        const auto chemin = chemin_depuis_texte(*etat);
        // A relative value such as "state" is skipped, and the HOME form below is tried instead.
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
    // Passing one octet less than the buffer keeps its last octet zero, so the text ends even when
    // a long name is cut.
    if (gethostname(tampon, sizeof tampon - 1) != 0) return {};
    return tampon;
}

std::string description_systeme() {
    struct utsname u {};
    if (uname(&u) != 0) return "inconnu";
    // The parts of uname are joined in this order, e.g. "Linux-6.1.0-18-amd64-#1 SMP ...-x86_64";
    // line ends inside them become spaces so the result stays on one line.
    std::string r = std::string(u.sysname) + "-" + u.release + "-" + u.version + "-" + u.machine;
    for (char& c : r) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return r;
}

// O_DIRECTORY makes a path that is not a folder fail here, giving false.
bool synchroniser_dossier(const fs::path& dossier) {
    const int d = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return false;
    const bool ok = ::fsync(d) == 0;
    ::close(d);
    return ok;
}

VerrouFichier::VerrouFichier(const fs::path& chemin, std::chrono::milliseconds attente) : poignee_(-1) {
    // O_NOFOLLOW makes a symbolic link in the last place fail the open, which throws below; a new
    // lock file gets mode 0600.
    const int d = ::open(chemin.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (d < 0)
        throw std::runtime_error("impossible d'ouvrir le verrou " + texte_chemin(chemin) + " : " +
                                 std::generic_category().message(errno));
    poignee_ = d;
    const auto limite = std::chrono::steady_clock::now() + attente;
    for (;;) {
        // LOCK_NB makes each try return at once; tries repeat every 100 ms until the limit, so a
        // zero wait means exactly one try.
        if (::flock(d, LOCK_EX | LOCK_NB) == 0) {
            tenu_ = true;
            return;
        }
        // Any other failure gives up with tenu_ false; the descriptor stays open until the
        // destructor closes it.
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        if (std::chrono::steady_clock::now() >= limite) return;
        ::usleep(100 * 1000);
    }
}

VerrouFichier::~VerrouFichier() {
    // Closing the descriptor releases the lock.
    if (poignee_ >= 0) ::close(static_cast<int>(poignee_));
}

// localtime_r fills the caller's own struct instead of a shared static one.
std::tm detail::heure_locale(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

std::string lire_fichier_prive(const std::filesystem::path& chemin, std::size_t au_plus) {
    const std::string nom = "« " + texte_chemin(chemin) + " »";
    // The checks and the read on one descriptor: the file cannot be swapped between them, and a
    // link is refused rather than followed.
    const int fd = ::open(chemin.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // With O_NOFOLLOW, ELOOP means the last part of the path is a link, reported as a refusal
    // rather than a read failure.
    if (fd < 0) {
        const int e = errno;
        if (e == ELOOP) detail::refuser_fichier_prive(chemin, detail::RefusFichierPrive::Lien);
        throw std::runtime_error("impossible de lire le fichier de réglages " + nom + " : " +
                                 std::system_category().message(e));
    }
    // Closes the descriptor on every way out, including the throws of refuser_fichier_prive.
    struct Fermeture {
        int fd;
        ~Fermeture() { ::close(fd); }
    } fermeture{fd};
    struct stat etat {};
    if (::fstat(fd, &etat) != 0)
        throw std::runtime_error("impossible de lire le fichier de réglages " + nom + " : " +
                                 std::system_category().message(errno));
    // O_NONBLOCK at open keeps a FIFO from blocking before this check refuses it.
    if (!S_ISREG(etat.st_mode)) detail::refuser_fichier_prive(chemin, detail::RefusFichierPrive::PasOrdinaire);
    // Compared with the effective user, the one whose rights the process uses.
    if (etat.st_uid != ::geteuid()) detail::refuser_fichier_prive(chemin, detail::RefusFichierPrive::AutreProprietaire);
    // Any group or other bit refuses the file: 0640 is refused, 0600 passes.
    if ((etat.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        detail::refuser_fichier_prive(chemin, detail::RefusFichierPrive::Ouvert, "chmod 600");
    std::string contenu;
    contenu.reserve(au_plus);  // no reallocation leaves a copy of a secret behind
    char tampon[4096];
    // Reads in 4096-octet chunks, retrying on EINTR; a read of zero is the end of the file.
    while (contenu.size() < au_plus) {
        const auto n = ::read(fd, tampon, sizeof tampon);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("impossible de lire le fichier de réglages " + nom);
        }
        if (n == 0) break;
        contenu.append(tampon, static_cast<std::size_t>(n));
    }
    // Writes through volatile so the compiler cannot drop the clearing of the buffer that held
    // secret octets.
    volatile char* v = tampon;
    for (std::size_t i = 0; i < sizeof tampon; ++i) v[i] = 0;
    return contenu;
}

}  // namespace releve::plateforme
