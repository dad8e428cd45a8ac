#pragma once
// The client mode sweeps whole ranges, so its tests run only inside a network namespace of their
// own (CTest starts them through scripts/espace_reseau.sh), where loopback is the only
// interface. Started any other way, the binary runs none of its tests.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace releve::essais {

class SeulementLaBoucleLocale : public ::testing::Environment {
public:
    // Stops the whole binary before any test when another interface is visible: no test body,
    // fixture or simulated device runs outside the namespace.
    void SetUp() override {
        ifaddrs* liste = nullptr;
        std::string probleme;
        bool boucle_active = false;
        if (::getifaddrs(&liste) != 0) {
            probleme = "liste des interfaces illisible";
        } else {
            for (auto* i = liste; i != nullptr; i = i->ifa_next) {
                const std::string nom = i->ifa_name ? i->ifa_name : "";
                if (nom != "lo") probleme = "l'interface " + nom + " est visible";
                else if ((i->ifa_flags & IFF_UP) != 0) boucle_active = true;
            }
            ::freeifaddrs(liste);
            if (probleme.empty() && !boucle_active) probleme = "l'interface lo n'est pas active";
        }
        if (!probleme.empty()) {
            std::fprintf(stderr, "%s : ces tests ne tournent que dans un espace réseau à eux, lancez-les par ctest "
                                 "(scripts/espace_reseau.sh)\n", probleme.c_str());
            std::fflush(stderr);
            std::_Exit(2);
        }
    }
};

inline ::testing::Environment* const ISOLEMENT = ::testing::AddGlobalTestEnvironment(new SeulementLaBoucleLocale);

}  // namespace releve::essais
