// Result files on Windows: a taken name is never replaced (the move without
// MOVEFILE_REPLACE_EXISTING), line ends are CR LF, nothing temporary stays behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commun/plateforme.hpp"

namespace {

namespace fs = std::filesystem;
using releve::plateforme::ecrire_fichier_nouveau;

// Opens in binary mode so CR LF bytes come back exactly as written; the CR LF check on the first
// file depends on this.
std::string lire(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Lists every entry, not just the expected ones, and sorts them, so a comparison fails on a
// leftover temporary file but not on directory iteration order.
std::vector<std::string> noms(const fs::path& dossier) {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(dossier)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

class FichierNouveauWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // A random suffix keeps simultaneous test runs apart; remove_all first clears a folder
        // left behind by an earlier run with the same number.
        dossier_ = fs::temp_directory_path() / ("releve_essai_" + std::to_string(std::random_device{}()));
        fs::remove_all(dossier_);
        fs::create_directories(dossier_);
    }
    void TearDown() override { fs::remove_all(dossier_); }
    fs::path dossier_;
};

TEST_F(FichierNouveauWindows, UnNomPrisDonneLeSuffixeSuivantEnCrLf) {
    const auto& d = dossier_;
    // The first call takes the bare name, and each LF in the content is written as CR LF.
    EXPECT_EQ(ecrire_fichier_nouveau(d, "releve_h", ".json", "{\n  \"n\": 1\n}"), d / "releve_h.json");
    EXPECT_EQ(ecrire_fichier_nouveau(d, "releve_h", ".json", "deux"), d / "releve_h_2.json");
    // A file made outside the function holds _3, so the next call must skip to _4 and leave that
    // file's content untouched.
    std::ofstream(d / "releve_h_3.json") << "d'un autre";
    EXPECT_EQ(ecrire_fichier_nouveau(d, "releve_h", ".json", "quatre"), d / "releve_h_4.json");

    EXPECT_EQ(lire(d / "releve_h.json"), "{\r\n  \"n\": 1\r\n}");
    EXPECT_EQ(lire(d / "releve_h_2.json"), "deux");
    EXPECT_EQ(lire(d / "releve_h_3.json"), "d'un autre");
    EXPECT_EQ(lire(d / "releve_h_4.json"), "quatre");
    EXPECT_EQ(noms(d), (std::vector<std::string>{"releve_h.json", "releve_h_2.json", "releve_h_3.json",
                                                 "releve_h_4.json"}));
}

// Runs of the same second in several threads each get a file of their own.
TEST_F(FichierNouveauWindows, DesEcrituresSimultaneesGardentChacuneLeurFichier) {
    std::vector<std::thread> fils;
    // Eight threads write the same base name at once; each content is its thread index, so the
    // contents identify every writer.
    for (int i = 0; i < 8; ++i)
        fils.emplace_back([this, i] { ecrire_fichier_nouveau(dossier_, "releve_h", ".json", std::to_string(i)); });
    for (auto& f : fils) f.join();
    const auto trouves = noms(dossier_);
    // Exactly eight names means no write replaced another and no temporary file stayed behind.
    ASSERT_EQ(trouves.size(), 8u);
    std::vector<std::string> contenus;
    for (const auto& n : trouves) contenus.push_back(lire(dossier_ / n));
    std::sort(contenus.begin(), contenus.end());
    EXPECT_EQ(contenus, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
}

TEST_F(FichierNouveauWindows, UnDossierAbsentNEstPasCree) {
    const auto absent = dossier_ / "absent";
    try {
        ecrire_fichier_nouveau(absent, "releve_h", ".json", "x");
        ADD_FAILURE() << "écrit";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "impossible d'écrire le fichier " + releve::plateforme::texte_chemin(absent / "releve_h.json"));
    }
    // Besides throwing with the target path in its message, the call must not create the missing
    // folder.
    EXPECT_FALSE(fs::exists(absent));
}

}  // namespace
