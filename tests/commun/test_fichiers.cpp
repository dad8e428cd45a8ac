// Result files: a name never taken from another file, and no cut file on a full disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "commun/plateforme.hpp"
#if !defined(_WIN32)
#include "outils/simulateur.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using releve::plateforme::ecrire_fichier_nouveau;

#if defined(_WIN32)
// The test tools are POSIX only: a folder of the test's own under the temporary one.
class DossierTemporaire {
public:
    DossierTemporaire() : chemin_(fs::temp_directory_path() / ("releve_essai_" + std::to_string(std::random_device{}()))) {
        fs::create_directory(chemin_);
    }
    ~DossierTemporaire() {
        std::error_code ignore;
        fs::remove_all(chemin_, ignore);
    }
    const fs::path& chemin() const { return chemin_; }

private:
    fs::path chemin_;
};
constexpr const char* FIN_DE_LIGNE = "\r\n";
#else
using releve::essais::DossierTemporaire;
constexpr const char* FIN_DE_LIGNE = "\n";
#endif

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
    DossierTemporaire dossier;
    const auto d = dossier.chemin();
    EXPECT_EQ(ecrire_fichier_nouveau(d, "releve_h", ".json", "{\n  \"n\": 1\n}"), d / "releve_h.json");
    EXPECT_EQ(ecrire_fichier_nouveau(d, "releve_h", ".json", "deux"), d / "releve_h_2.json");
    std::ofstream(d / "releve_h_3.json") << "d'un autre";
    EXPECT_EQ(ecrire_fichier_nouveau(d, "releve_h", ".json", "quatre"), d / "releve_h_4.json");

    EXPECT_EQ(lire(d / "releve_h.json"), std::string("{") + FIN_DE_LIGNE + "  \"n\": 1" + FIN_DE_LIGNE + "}");
    EXPECT_EQ(lire(d / "releve_h_2.json"), "deux");
    EXPECT_EQ(lire(d / "releve_h_3.json"), "d'un autre");
    EXPECT_EQ(lire(d / "releve_h_4.json"), "quatre");
    // No temporary file left behind.
    EXPECT_EQ(noms(d), (std::vector<std::string>{"releve_h.json", "releve_h_2.json", "releve_h_3.json",
                                                 "releve_h_4.json"}));
}

// Runs of the same second in several threads each keep a file of their own.
TEST(FichierNouveau, DesEcrituresSimultaneesGardentChacuneLeurFichier) {
    DossierTemporaire dossier;
    const auto d = dossier.chemin();
    std::vector<std::thread> fils;
    for (int i = 0; i < 8; ++i) fils.emplace_back([&d, i] { ecrire_fichier_nouveau(d, "releve_h", ".json", std::to_string(i)); });
    for (auto& f : fils) f.join();
    const auto trouves = noms(d);
    ASSERT_EQ(trouves.size(), 8u);
    std::vector<std::string> contenus;
    for (const auto& n : trouves) contenus.push_back(lire(d / n));
    std::sort(contenus.begin(), contenus.end());
    EXPECT_EQ(contenus, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
}

TEST(FichierNouveau, UnDossierAbsentNEstPasCree) {
    DossierTemporaire dossier;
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
    DossierTemporaire dossier;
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
