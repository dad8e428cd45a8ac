// libFuzzer target: the SNMPv3 message decoder (security parameters, codes, decryption, scoped PDU).
//   cmake -DRELEVE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ ...; fuzz_v3 tests/fuzz/corpus_v3
#include <cstdio>
#include <cstdlib>

#include "fuzz/cible_v3.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const auto defaut = releve::essais::examiner_v3(std::span<const std::uint8_t>(donnees, taille));
    if (!defaut.empty()) {
        std::fprintf(stderr, "%s\n", defaut.c_str());
        std::abort();
    }
    return 0;
}
