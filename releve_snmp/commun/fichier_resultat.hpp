#pragma once
// A result file written as its text comes, so that a run keeps in memory only what it has not
// written yet, and that ends up in some folder whatever happens to the one it started in.
//
// The text goes to a hidden temporary file (".<base>.<12 hex digits>.tmp") in the first folder
// that takes it. When a write there fails (the disk filled up meanwhile, the folder went away),
// what was written so far is copied into a new temporary file in the next folder of the list
// and the writing goes on there. At the end the file is flushed to disk and takes its name
// ("<base><extension>", or "<base>_2<extension>"... when that one is taken: a result file
// never replaces another). "\n" becomes the platform's line end.
//
// Temporary files of our result files that a killed run left behind are removed, once they are
// a day old, from every folder a writer opens its file in.
//
// While a writer is open it holds back retenir_ecritures (plateforme.hpp): a program that
// ends gives it a few seconds to finish rather than cut it short.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace releve::plateforme {

// The system's temporary folder (TMPDIR..., or the Windows user's Temp), when it names an
// existing folder: the last place a result file may go.
std::optional<std::filesystem::path> dossier_temporaire();

// A folder a result file may go to.
struct DossierDeSortie {
    std::filesystem::path chemin;
    bool a_creer = false;  // made with its parents when missing; otherwise used as it is
};

// The folders in their order, each once: a folder named again (the home folder that is also a
// fallback of the run's own) keeps its first place and how it was first given.
std::vector<DossierDeSortie> dossiers_sans_doublons(const std::vector<DossierDeSortie>& dossiers);

// Tries a folder before a run reads anything: a result file "<base><extension>" is opened there
// alone (the folder made when a_creer) and given up at once, leaving nothing behind. Throws
// FichierResultat's failure, so that a folder that cannot take the run's file stops the run
// before its first packet.
void essayer_dossier(const DossierDeSortie& dossier, const std::string& base, const std::string& extension);

class FichierResultat {
public:
    // Opens the temporary file in the first folder that takes it. With `repli_a_l_ouverture`
    // false, only the first folder is tried now (the others only after a later failure), so
    // that a folder that cannot work stops a run before it starts. Throws the first folder's
    // failure when none takes it: Erreur "impossible de créer le dossier « %s » : %s", or
    // std::runtime_error "impossible d'écrire le fichier <folder/base+extension>".
    FichierResultat(std::vector<DossierDeSortie> dossiers, std::string base, std::string extension,
                    bool repli_a_l_ouverture = true);
    // An unfinished file is removed.
    ~FichierResultat();
    FichierResultat(const FichierResultat&) = delete;
    FichierResultat& operator=(const FichierResultat&) = delete;

    // Buffered; a failure moves the file on to the next folder. Throws the first folder's
    // failure when no folder is left.
    void ajouter(std::string_view texte);
    // Flushes, syncs and names the file, and gives its path. Same failures as ajouter.
    std::filesystem::path terminer();

    // The folders the file was given up in, in order: none when it stayed in the first one.
    const std::vector<std::filesystem::path>& dossiers_refuses() const;

private:
    struct Etat;
    std::unique_ptr<Etat> etat_;
};

}  // namespace releve::plateforme
