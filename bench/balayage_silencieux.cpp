// Times one discovery sweep where nothing answers and reports its peak memory.
// Run through balayage_silencieux.sh, which gives it a network namespace of its own.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "reseau/adresses.hpp"
#include "reseau/decouverte.hpp"
#include "reseau/plage.hpp"

int main(int argc, char** argv) {
    using namespace releve::reseau;
    const std::string plage = argc > 1 ? argv[1] : "127.1.0.0/24";
    const double delai = argc > 2 ? std::strtod(argv[2], nullptr) : 1.0;
    const int port = argc > 3 ? std::atoi(argv[3]) : 161;
    try {
        // Loopback only, whatever is typed: a benchmark has no business on a real network.
        const Plage bornes = analyser_plage(plage);
        if (!est_bouclage(bornes.premiere) || !est_bouclage(bornes.derniere)) {
            std::fprintf(stderr, "plage hors de 127.0.0.0/8 refusée : %s\n", plage.c_str());
            return 2;
        }
        const auto debut = std::chrono::steady_clock::now();
        const auto trouvees = decouvrir(plage, {.communaute = "public", .delai = delai, .port = static_cast<std::uint16_t>(port), .versions = {releve::snmp::V2C, releve::snmp::V1}});
        const std::chrono::duration<double> duree = std::chrono::steady_clock::now() - debut;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("plage %s, attente %.2f s, versions v2c puis v1\n", plage.c_str(), delai);
        std::printf("adresses : %llu, trouvées : %zu\n", static_cast<unsigned long long>(bornes.taille()),
                    trouvees.size());
        std::printf("durée : %.2f s\n", duree.count());
        std::printf("mémoire maximale : %ld Kio (%.1f Mio)\n", usage.ru_maxrss, static_cast<double>(usage.ru_maxrss) / 1024.0);
        // Nothing answers here, so a sweep shorter than its four waits (two sends, two versions) did
        // not send everything (a socket refused, for one): its time would flatter it.
        if (duree.count() < 4 * delai * 0.95) {
            std::fprintf(stderr, "balayage écourté : %.2f s au lieu d'au moins %.2f s\n", duree.count(), 4 * delai);
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Erreur : %s\n", e.what());
        return 2;
    }
}
