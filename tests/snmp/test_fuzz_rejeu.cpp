// Replays the fuzz corpus and every input kept in the fuzz regression folder through the
// fuzz target's own checks, in every normal build (with ASan/UBSan in CI).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/cible_reponse.hpp"
#ifdef RELEVE_AVEC_V3
#include "fuzz/cible_v3.hpp"
#endif

namespace {

TEST(RejeuFuzz, CorpusEtRegressions) {
    // RELEVE_DOSSIER_FUZZ must be defined when the test is compiled; no fallback exists here.
    const std::filesystem::path racine = RELEVE_DOSSIER_FUZZ;
    std::size_t rejoues = 0;
    for (const auto* dossier : {"corpus", "regression"}) {
        for (const auto& entree : std::filesystem::directory_iterator(racine / dossier)) {
            // Only regular files are replayed; .md files are notes kept beside the inputs.
            if (!entree.is_regular_file() || entree.path().extension() == ".md") continue;
            std::ifstream f(entree.path(), std::ios::binary);
            const std::vector<std::uint8_t> octets{std::istreambuf_iterator<char>(f), {}};
            // examiner returns an empty string when every check passes, otherwise a description,
            // printed with the file name.
            EXPECT_EQ(releve::essais::examiner(octets), "") << entree.path().filename();
            ++rejoues;
        }
    }
    // A floor on the count keeps an emptied corpus from passing with nothing replayed.
    EXPECT_GE(rejoues, 10u);
}

#ifdef RELEVE_AVEC_V3
TEST(RejeuFuzz, CorpusEtRegressionsV3) {
    const std::filesystem::path racine = RELEVE_DOSSIER_FUZZ;
    std::size_t rejoues = 0;
    for (const auto* dossier : {"corpus_v3", "regression_v3"}) {
        // Either v3 folder may be missing and is then skipped, but the two together must still
        // give at least four inputs.
        if (!std::filesystem::exists(racine / dossier)) continue;
        for (const auto& entree : std::filesystem::directory_iterator(racine / dossier)) {
            if (!entree.is_regular_file() || entree.path().extension() == ".md") continue;
            std::ifstream f(entree.path(), std::ios::binary);
            const std::vector<std::uint8_t> octets{std::istreambuf_iterator<char>(f), {}};
            EXPECT_EQ(releve::essais::examiner_v3(octets), "") << entree.path().filename();
            ++rejoues;
        }
    }
    EXPECT_GE(rejoues, 4u);
}
#endif

}  // namespace
