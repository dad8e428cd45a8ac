// Result files: a name never taken from another file, and no cut file on a full disk.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "commun/plateforme.hpp"
#include "outils/simulateur.hpp"

namespace {

namespace fs = std::filesystem;
using releve::plateforme::ecrire_fichier_nouveau;

std::string lire(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> noms(const fs::path& dossier) {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(dossier)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

TEST(FichierNouveau, UnNomPrisDonneLeSuffixeSuivantEtRienNEstRemplace) {
    releve::essais::DossierTemporaire dossier;
    const auto d = dossier.chemin();
    EXPECT_EQ(ecrire_fichier_nouveau(d, "releve_h", ".json", "{\n  \"n\": 1\n}"), d / "releve_h.json");
    EXPECT_EQ(ecrire_fichier_nouveau(d, "releve_h", ".json", "deux"), d / "releve_h_2.json");
    std::ofstream(d / "releve_h_3.json") << "d'un autre";
    EXPECT_EQ(ecrire_fichier_nouveau(d, "releve_h", ".json", "quatre"), d / "releve_h_4.json");

    EXPECT_EQ(lire(d / "releve_h.json"), "{\n  \"n\": 1\n}");
    EXPECT_EQ(lire(d / "releve_h_2.json"), "deux");
    EXPECT_EQ(lire(d / "releve_h_3.json"), "d'un autre");
    EXPECT_EQ(lire(d / "releve_h_4.json"), "quatre");
    // No temporary file left behind.
    EXPECT_EQ(noms(d), (std::vector<std::string>{"releve_h.json", "releve_h_2.json", "releve_h_3.json",
                                                 "releve_h_4.json"}));
}

TEST(FichierNouveau, UnDossierAbsentNEstPasCree) {
    releve::essais::DossierTemporaire dossier;
    const auto absent = dossier.chemin() / "absent";
    try {
        ecrire_fichier_nouveau(absent, "releve_h", ".json", "x");
        ADD_FAILURE() << "écrit";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "impossible d'écrire le fichier " + (absent / "releve_h.json").string());
    }
    EXPECT_FALSE(fs::exists(absent));
}

#if defined(__linux__)
// A file system of 16 KiB in a mount namespace of a child process: a larger text does not fit.
TEST(FichierNouveau, UnDisqueVideNeGardeNiFichierCoupeNiFichierTemporaire) {
    releve::essais::DossierTemporaire dossier;
    const auto d = dossier.chemin() / "petit";
    fs::create_directory(d);
    const std::string gros(200000, 'x');
    const pid_t enfant = fork();
    if (enfant == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", d.c_str(), "tmpfs", 0, "size=16k") != 0)
            _exit(77);
        int code = 0;
        try {
            ecrire_fichier_nouveau(d, "releve_h", ".json", gros);
            code |= 1;
        } catch (const std::runtime_error& e) {
            if (std::string(e.what()) != "impossible d'écrire le fichier " + (d / "releve_h.json").string()) code |= 2;
        }
        if (!fs::is_empty(d)) code |= 4;
        // What fits is still written.
        try {
            if (ecrire_fichier_nouveau(d, "releve_h", ".json", "petit") != d / "releve_h.json") code |= 8;
        } catch (...) {
            code |= 8;
        }
        _exit(code);
    }
    int statut = 0;
    ASSERT_EQ(waitpid(enfant, &statut, 0), enfant);
    ASSERT_TRUE(WIFEXITED(statut));
    if (WEXITSTATUS(statut) == 77) GTEST_SKIP() << "pas d'espace de montage privé ici";
    EXPECT_EQ(WEXITSTATUS(statut) & 1, 0) << "écrit sur un disque plein";
    EXPECT_EQ(WEXITSTATUS(statut) & 2, 0) << "autre message";
    EXPECT_EQ(WEXITSTATUS(statut) & 4, 0) << "un fichier est resté";
    EXPECT_EQ(WEXITSTATUS(statut) & 8, 0) << "un petit fichier n'a pas été écrit";
}
#endif

}  // namespace
