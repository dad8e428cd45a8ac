// File writes held back for a program that ends while another thread may still write.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "commun/plateforme.hpp"
#include "outils/simulateur.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// In a child process, since the hold lasts for the rest of the process.
TEST(Ecritures, RetenuesAucuneNeCommenceEnsuite) {
    releve::essais::DossierTemporaire dossier;
    const auto chemin = dossier.chemin() / "resultat.json";
    const auto racine = dossier.chemin();
    EXPECT_EXIT(
        {
            if (!releve::plateforme::retenir_ecritures(1s)) std::_Exit(3);
            std::thread([&] { releve::plateforme::ecrire_fichier_nouveau(racine, "resultat", ".json", "{}"); }).detach();
            std::this_thread::sleep_for(300ms);
            std::_Exit(fs::exists(chemin) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(chemin));
}
