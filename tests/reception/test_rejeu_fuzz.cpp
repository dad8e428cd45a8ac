// The seeds and the kept inputs of fuzz_ingestion, replayed through the same check in every
// normal build (with ASan/UBSan in the asan preset).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/cible_ingestion.hpp"

namespace {

namespace fs = std::filesystem;

TEST(RejeuFuzzIngestion, GrainesEtEntreesGardees) {
    std::size_t rejoues = 0;
    for (const char* dossier : {"corpus_ingestion", "regression_ingestion"}) {
        const fs::path chemin = fs::path(RELEVE_DOSSIER_FUZZ) / dossier;
        if (!fs::is_directory(chemin)) continue;
        for (const auto& entree : fs::directory_iterator(chemin)) {
            if (!entree.is_regular_file() || entree.path().extension() == ".md") continue;
            std::ifstream f(entree.path(), std::ios::binary);
            const std::vector<std::uint8_t> octets{std::istreambuf_iterator<char>(f), {}};
            EXPECT_EQ(nubro::essais::examiner_ingestion(octets), "") << dossier << "/" << entree.path().filename().string();
            ++rejoues;
        }
    }
    EXPECT_GE(rejoues, 10u);
}

}  // namespace
