// Result files: a name never taken from another file, and no cut file on a full disk; files
// written in place of another.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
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

#include "commun/fichier_resultat.hpp"
#include "commun/plateforme.hpp"
#if !defined(_WIN32)
#include "outils/simulateur.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using releve::plateforme::ecrire_fichier_nouveau;
using releve::plateforme::FichierResultat;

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


std::string message_de(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(pas d'échec)";
}

// A file written in place of another: its octets as they are, whatever held the name replaced
// (a symbolic link itself, its target untouched), nothing left beside it; a folder that is not
// there is not made.
TEST(FichierRemplace, PrendLaPlaceDuFichierOuDuLienSansLeSuivre) {
    DossierTemporaire dossier;
    const auto d = dossier.chemin();
    releve::plateforme::remplacer_fichier(d / "definition", "un\n");
    releve::plateforme::remplacer_fichier(d / "definition", "deux\n");
    EXPECT_EQ(lire(d / "definition"), "deux\n");
    std::ofstream(d / "cible") << "intact";
    std::error_code ec;
    fs::create_symlink(d / "cible", d / "lien", ec);
    if (!ec) {
        releve::plateforme::remplacer_fichier(d / "lien", "nouveau");
        EXPECT_FALSE(fs::is_symlink(d / "lien"));
        EXPECT_EQ(lire(d / "lien"), "nouveau");
        EXPECT_EQ(lire(d / "cible"), "intact");
    }
    const auto absent = d / "absent" / "definition";
    EXPECT_EQ(message_de([&] { releve::plateforme::remplacer_fichier(absent, "x"); }),
              "impossible d'écrire le fichier " + absent.string());
    EXPECT_FALSE(fs::exists(d / "absent"));
    auto attendus = ec ? std::vector<std::string>{"cible", "definition"}
                       : std::vector<std::string>{"cible", "definition", "lien"};
    EXPECT_EQ(noms(d), attendus);
}

// Where a writer opens: only the first folder when asked so (a run that must stop before it
// starts), else the first that takes it; a folder to make is made; when none takes the file,
// the first folder's failure is what the user reads.
TEST(FichierResultat, OuvertureDansLePremierDossierQuiLePrend) {
    DossierTemporaire dossier;
    const auto d = dossier.chemin();
    const auto fichier = d / "un_fichier";
    std::ofstream(fichier) << "x";
    const auto bon = d / "bon";
    fs::create_directory(bon);

    const auto seul = message_de([&] { FichierResultat f({{fichier / "sous", true}, {bon, false}}, "releve_h", ".json", false); });
    EXPECT_TRUE(seul.starts_with("impossible de créer le dossier « " + (fichier / "sous").string() + " » : ")) << seul;
    EXPECT_TRUE(fs::is_empty(bon));

    {
        FichierResultat f({{fichier / "sous", true}, {d / "absent", false}, {bon, false}}, "releve_h", ".json");
        EXPECT_EQ(f.dossiers_refuses(), (std::vector<fs::path>{fichier / "sous", d / "absent"}));
        f.ajouter("{}");
        EXPECT_EQ(f.terminer(), bon / "releve_h.json");
    }
    {
        FichierResultat f({{d / "a" / "faire", true}}, "releve_h", ".json");
        EXPECT_EQ(f.terminer(), d / "a" / "faire" / "releve_h.json");
    }
    EXPECT_EQ(message_de([&] { FichierResultat f({{d / "absent", false}, {d / "absent2", false}}, "releve_h", ".json"); }),
              "impossible d'écrire le fichier " + (d / "absent" / "releve_h.json").string());
    // A writer left unfinished leaves nothing.
    { FichierResultat f({{bon, false}}, "abandon", ".json"); f.ajouter("x"); }
    EXPECT_EQ(noms(bon), std::vector<std::string>{"releve_h.json"});
}

TEST(FichierResultat, DossiersCandidatsSansDoublonsEtDossierEssayeSansTrace) {
    DossierTemporaire dossier;
    const auto d = dossier.chemin();
    using releve::plateforme::DossierDeSortie;
    const auto liste = releve::plateforme::dossiers_sans_doublons(
        {{d / "a", true}, {d / "b", false}, {d / "a", false}, {d / "c", false}, {d / "b", true}});
    ASSERT_EQ(liste.size(), 3u);
    EXPECT_EQ(liste[0].chemin, d / "a");
    EXPECT_TRUE(liste[0].a_creer);
    EXPECT_EQ(liste[1].chemin, d / "b");
    EXPECT_FALSE(liste[1].a_creer);
    EXPECT_EQ(liste[2].chemin, d / "c");

    // The folder is made when asked, and keeps nothing of the trial.
    releve::plateforme::essayer_dossier({d / "fait" / "ici", true}, "releve_h", ".json");
    EXPECT_TRUE(fs::is_directory(d / "fait" / "ici"));
    EXPECT_TRUE(fs::is_empty(d / "fait" / "ici"));
    const auto fichier = d / "un_fichier";
    std::ofstream(fichier) << "x";
    EXPECT_TRUE(message_de([&] { releve::plateforme::essayer_dossier({fichier, false}, "releve_h", ".json"); })
                    .starts_with("impossible d'écrire le fichier "));
    EXPECT_EQ(noms(d), (std::vector<std::string>{"fait", "un_fichier"}));
}

// The temporary files that killed runs left behind go once they are a day old; anything else,
// another program's file of a like name included, stays.
TEST(FichierResultat, LesTemporairesPerimesDeNosFichiersSontRetires) {
    DossierTemporaire dossier;
    const auto d = dossier.chemin();
    const auto hier = fs::file_time_type::clock::now() - std::chrono::hours(25);
    const std::vector<std::pair<std::string, bool>> fichiers = {
        // name, old
        {".releve_2026-12-13_101010.0123456789ab.tmp", true},
        {".NUBRO_releve_2026-12-13_101010.a1b2c3d4e5f6.tmp", true},
        {".decouverte_2026-12-13_101010.0123456789ab.tmp", true},
        {".NUBRO_releve_2026-12-14_090000.0123456789ab.tmp", false},
        {".autre_2026-12-13_101010.0123456789ab.tmp", true},
        {".releve_2026-12-13_101010.tmp", true},
        {"releve_2026-12-13_101010.json", true},
    };
    for (const auto& [nom, vieux] : fichiers) {
        std::ofstream(d / nom) << "reste";
        if (vieux) fs::last_write_time(d / nom, hier);
    }
    ecrire_fichier_nouveau(d, "releve_h", ".json", "{}");
    EXPECT_EQ(noms(d), (std::vector<std::string>{".NUBRO_releve_2026-12-14_090000.0123456789ab.tmp",
                                                 ".autre_2026-12-13_101010.0123456789ab.tmp",
                                                 ".releve_2026-12-13_101010.tmp", "releve_2026-12-13_101010.json",
                                                 "releve_h.json"}));
}

#if defined(__linux__)
// Runs corps in a child process that sees a file system of 16 KiB mounted on d (its own mount
// namespace) and gives the bits corps returned, or 77 when no private mount can be made here.
int sur_un_petit_disque(const fs::path& d, const std::function<int()>& corps) {
    const pid_t enfant = fork();
    if (enfant == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", d.c_str(), "tmpfs", 0, "size=16k") != 0)
            _exit(77);
        _exit(corps());
    }
    int statut = 0;
    if (waitpid(enfant, &statut, 0) != enfant || !WIFEXITED(statut)) return 255;
    return WEXITSTATUS(statut);
}

// A file system of 16 KiB in a mount namespace of a child process: a larger text does not fit.
TEST(FichierNouveau, UnDisqueVideNeGardeNiFichierCoupeNiFichierTemporaire) {
    DossierTemporaire dossier;
    const auto d = dossier.chemin() / "petit";
    fs::create_directory(d);
    const std::string gros(200000, 'x');
    const int bits = sur_un_petit_disque(d, [&] {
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
        return code;
    });
    if (bits == 77) GTEST_SKIP() << "pas d'espace de montage privé ici";
    EXPECT_EQ(bits & 1, 0) << "écrit sur un disque plein";
    EXPECT_EQ(bits & 2, 0) << "autre message";
    EXPECT_EQ(bits & 4, 0) << "un fichier est resté";
    EXPECT_EQ(bits & 8, 0) << "un petit fichier n'a pas été écrit";
}

// A disk that fills up while the file is written: the file goes on in the next folder with
// every octet already written, and the full one keeps nothing.
TEST(FichierResultat, UnDisqueQuiSeRemplitPasseLaMainAuDossierSuivant) {
    DossierTemporaire dossier;
    const auto d = dossier.chemin() / "petit";
    const auto autre = dossier.chemin() / "autre";
    fs::create_directory(d);
    fs::create_directory(autre);
    std::string attendu;
    for (int i = 0; attendu.size() < 2'500'000; ++i) attendu += "ligne " + std::to_string(i) + std::string(200, '.') + "\n";
    const int bits = sur_un_petit_disque(d, [&] {
        int code = 0;
        try {
            FichierResultat f({{d, false}, {autre, false}}, "releve_h", ".json");
            for (std::size_t p = 0; p < attendu.size(); p += 1000) f.ajouter(std::string_view(attendu).substr(p, 1000));
            if (f.terminer() != autre / "releve_h.json") code |= 1;
            if (f.dossiers_refuses() != std::vector<fs::path>{d}) code |= 2;
        } catch (...) {
            code |= 1;
        }
        if (!fs::is_empty(d)) code |= 4;
        return code;
    });
    if (bits == 77) GTEST_SKIP() << "pas d'espace de montage privé ici";
    EXPECT_EQ(bits & 1, 0) << "pas dans le dossier suivant";
    EXPECT_EQ(bits & 2, 0) << "dossier abandonné non signalé";
    EXPECT_EQ(bits & 4, 0) << "un fichier est resté sur le disque plein";
    EXPECT_EQ(noms(autre), std::vector<std::string>{"releve_h.json"});
    EXPECT_EQ(lire(autre / "releve_h.json"), attendu);
}
#endif

}  // namespace
