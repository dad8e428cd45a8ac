// libFuzzer target: the response parser and the value decoders.
//   cmake -DRELEVE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ ...; fuzz_reponse tests/fuzz/corpus
#include <cstdio>
#include <cstdlib>

#include "fuzz/cible_reponse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const auto defaut = releve::essais::examiner(std::span<const std::uint8_t>(donnees, taille));
    if (!defaut.empty()) {
        std::fprintf(stderr, "%s\n", defaut.c_str());
        std::abort();
    }
    return 0;
}
