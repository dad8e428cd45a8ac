// The result-file writer's system calls on Windows.
#include "commun/fichier_resultat_systeme.hpp"

#include <algorithm>
#include <stdexcept>

#include "commun/plateforme.hpp"
#include "commun/systeme_windows.hpp"

namespace releve::plateforme::detail {

namespace fs = std::filesystem;

namespace {

HANDLE h(Poignee p) { return reinterpret_cast<HANDLE>(p); }
Poignee poignee_de(HANDLE h) { return reinterpret_cast<Poignee>(h); }

// Share mode 0: no other handle can open the file while this one is held; a failure gives AUCUNE.
Poignee ouvrir(const fs::path& chemin, DWORD disposition) {
    return poignee_de(CreateFileW(chemin.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

// CREATE_NEW fails when the name exists, which makes the creation exclusive.
Poignee creer_exclusif(const fs::path& chemin) { return ouvrir(chemin, CREATE_NEW); }

std::size_t ecrire_morceau(Poignee p, const char* octets, std::size_t n) {
    DWORD ecrits = 0;
    // At most 1 MiB per call keeps the count within a DWORD; for n of 3 MiB one call writes
    // 1048576 octets and returns that count.
    const auto morceau = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 20));
    if (!WriteFile(h(p), octets, morceau, &ecrits, nullptr)) return 0;
    return ecrits;
}

std::size_t lire_a(Poignee p, std::uint64_t position, char* octets, std::size_t n) {
    OVERLAPPED o{};
    // The 64-bit position is split into halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    o.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD lus = 0;
    if (!ReadFile(h(p), octets, static_cast<DWORD>(std::min<std::size_t>(n, 1u << 20)), &lus, &o)) return 0;
    return lus;
}

bool synchroniser(Poignee p) { return FlushFileBuffers(h(p)) != 0; }
bool fermer(Poignee p) { return CloseHandle(h(p)) != 0; }
void supprimer(const fs::path& chemin) { DeleteFileW(chemin.c_str()); }
bool remplacer_par(const fs::path& temporaire, const fs::path& chemin) {
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move has been flushed to disk.
    return MoveFileExW(temporaire.c_str(), chemin.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void ajouter_texte(std::string& tampon, std::string_view texte) {
    // Windows' text files end their lines with CR LF.
    for (char c : texte) {
        // For example "a\nb" is appended as "a\r\nb".
        if (c == '\n') tampon.push_back('\r');
        tampon.push_back(c);
    }
}

std::optional<fs::path> nommer_sans_remplacer(Poignee& poignee, const fs::path& temporaire,
                                              const std::function<fs::path(int)>& candidat, int essais) {
    // The file must be closed to be moved; it is opened again when the move fails.
    if (!fermer(poignee)) {
        // When closing fails the handle is opened again so that the caller still holds the file to
        // copy elsewhere; throws when even that fails.
        poignee = ouvrir(temporaire, OPEN_EXISTING);
        if (poignee == AUCUNE) throw std::runtime_error("impossible d'écrire le fichier " + texte_chemin(candidat(1)));
        return std::nullopt;
    }
    poignee = AUCUNE;
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken: exclusive.
    for (int n = 1; n <= essais; ++n) {
        const auto chemin = candidat(n);
        // On success the file is already closed and no longer has its temporary name.
        if (MoveFileExW(temporaire.c_str(), chemin.c_str(), MOVEFILE_WRITE_THROUGH)) return chemin;
        const DWORD code = GetLastError();
        // Any error other than a taken name ends the tries: the folder refuses.
        if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) break;
    }
    // Reopened as after a failed close, so that the nullopt case still leaves an open file.
    poignee = ouvrir(temporaire, OPEN_EXISTING);
    if (poignee == AUCUNE) throw std::runtime_error("impossible d'écrire le fichier " + texte_chemin(candidat(1)));
    return std::nullopt;
}

}  // namespace releve::plateforme::detail
