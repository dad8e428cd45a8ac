// The result-file writer's system calls on Linux and macOS.
#include "commun/fichier_resultat_systeme.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace releve::plateforme::detail {

namespace fs = std::filesystem;

// Fails, giving -1 (AUCUNE), when anything already holds the name, a symbolic link included, since
// O_EXCL does not follow it; 0666 is further narrowed by the umask, and O_CLOEXEC keeps the
// descriptor out of programs the process starts.
Poignee creer_exclusif(const fs::path& chemin) {
    return ::open(chemin.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// Only a signal arriving before any octet is written leads to a retry; a failure and a write of
// zero octets both give 0, and a partial write gives its count.
std::size_t ecrire_morceau(Poignee p, const char* octets, std::size_t n) {
    for (;;) {
        const auto r = ::write(static_cast<int>(p), octets, n);
        if (r < 0 && errno == EINTR) continue;
        return r > 0 ? static_cast<std::size_t>(r) : 0;
    }
}

std::size_t lire_a(Poignee p, std::uint64_t position, char* octets, std::size_t n) {
    for (;;) {
        // pread reads at the given position without moving the descriptor's offset, so copying
        // what was written does not shift where the next write goes.
        const auto r = ::pread(static_cast<int>(p), octets, n, static_cast<off_t>(position));
        if (r < 0 && errno == EINTR) continue;
        return r > 0 ? static_cast<std::size_t>(r) : 0;
    }
}

bool synchroniser(Poignee p) { return ::fsync(static_cast<int>(p)) == 0; }
bool fermer(Poignee p) { return ::close(static_cast<int>(p)) == 0; }
void supprimer(const fs::path& chemin) { ::unlink(chemin.c_str()); }
bool remplacer_par(const fs::path& temporaire, const fs::path& chemin) {
    return ::rename(temporaire.c_str(), chemin.c_str()) == 0;
}

void ajouter_texte(std::string& tampon, std::string_view texte) { tampon.append(texte); }

std::optional<fs::path> nommer_sans_remplacer(Poignee& poignee, const fs::path& temporaire,
                                              const std::function<fs::path(int)>& candidat, int essais) {
    for (int n = 1; n <= essais; ++n) {
        const auto chemin = candidat(n);
        // A hard link takes a name only when it is free, atomically.
        if (::link(temporaire.c_str(), chemin.c_str()) == 0) {
            // The file now has both names; closing and then removing the temporary one leaves the
            // data under the new name alone.
            fermer(poignee);
            poignee = AUCUNE;
            supprimer(temporaire);
            return chemin;
        }
        if (errno == EEXIST) continue;
        // Any other error means the folder refuses the name: nullopt, with the file still open
        // under its temporary name.
        if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) return std::nullopt;
        // A file system without hard links (FAT on a USB key...): the name is reserved by an
        // exclusive creation, then the finished file takes its place.
        const int reserve = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (reserve < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        ::close(reserve);
        // rename replaces the empty reservation in one step; when it fails, the reservation is
        // removed so no empty result file remains.
        if (::rename(temporaire.c_str(), chemin.c_str()) != 0) {
            ::unlink(chemin.c_str());
            return std::nullopt;
        }
        // After rename the temporary name no longer exists, so only the descriptor is closed.
        fermer(poignee);
        poignee = AUCUNE;
        return chemin;
    }
    return std::nullopt;
}

}  // namespace releve::plateforme::detail
