// libFuzzer target for what the reception service reads from a customer: the received body, read
// within limits and kept by a real (in-memory) SQLite store.
//   fuzz_ingestion tests/fuzz/corpus_ingestion
#include <cstdio>
#include <cstdlib>

#include "fuzz/cible_ingestion.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const auto defaut = nubro::essais::examiner_ingestion(std::span<const std::uint8_t>(donnees, taille));
    if (!defaut.empty()) {
        std::fprintf(stderr, "%s\n", defaut.c_str());
        std::abort();
    }
    return 0;
}
