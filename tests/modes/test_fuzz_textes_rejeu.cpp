// Replays the seeds and the kept inputs of the five text fuzz targets through their own checks,
// in every normal build (with ASan/UBSan in CI).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "fuzz/cibles_textes.hpp"

namespace {

namespace fs = std::filesystem;
using Examen = std::function<std::string(std::span<const std::uint8_t>)>;

// Each regular file in corpus_<nom> and regression_<nom> under RELEVE_DOSSIER_FUZZ goes to
// examiner, except .md files. An empty string means all checks held. Any other string fails, with
// the folder and file name attached. A folder that does not exist is skipped without error, so the
// returned count is what reveals a missing or emptied corpus.
std::size_t rejouer(const std::string& nom, const Examen& examiner) {
    std::size_t rejoues = 0;
    for (const auto& dossier : {"corpus_" + nom, "regression_" + nom}) {
        const fs::path chemin = fs::path(RELEVE_DOSSIER_FUZZ) / dossier;
        if (!fs::is_directory(chemin)) continue;
        for (const auto& entree : fs::directory_iterator(chemin)) {
            if (!entree.is_regular_file() || entree.path().extension() == ".md") continue;
            std::ifstream f(entree.path(), std::ios::binary);
            const std::vector<std::uint8_t> octets{std::istreambuf_iterator<char>(f), {}};
            EXPECT_EQ(examiner(octets), "") << dossier << "/" << entree.path().filename().string();
            ++rejoues;
        }
    }
    return rejoues;
}

// The minimum counts make the test fail when a target's folders yield fewer inputs than expected,
// instead of passing with nothing replayed.
TEST(RejeuFuzzTextes, AdressesPlagesFichiersConfigurationEtProxy) {
    EXPECT_GE(rejouer("adresse", releve::essais::examiner_adresse), 10u);
    EXPECT_GE(rejouer("plage", releve::essais::examiner_plage), 10u);
    EXPECT_GE(rejouer("fichier_adresses", releve::essais::examiner_fichier_adresses), 5u);
    EXPECT_GE(rejouer("config_envoi", releve::essais::examiner_config_envoi), 10u);
    EXPECT_GE(rejouer("proxy", releve::essais::examiner_proxy), 10u);
}

}  // namespace
