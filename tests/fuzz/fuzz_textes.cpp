// libFuzzer targets for what users and files type: built five times, each with its checker
// (RELEVE_CIBLE: examiner_adresse, examiner_plage, examiner_fichier_adresses, examiner_config_envoi,
// examiner_proxy).
//   fuzz_adresse tests/fuzz/corpus_adresse    (and so on for plage, fichier_adresses, config_envoi, proxy)
#include <cstdio>
#include <cstdlib>

#include "fuzz/cibles_textes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const auto defaut = releve::essais::RELEVE_CIBLE(std::span<const std::uint8_t>(donnees, taille));
    if (!defaut.empty()) {
        std::fprintf(stderr, "%s\n", defaut.c_str());
        std::abort();
    }
    return 0;
}
