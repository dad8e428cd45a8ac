#include "modes/client.hpp"

#include <iostream>

namespace releve::modes {

// Stand-in until the guided reading lands: says so and refuses, without touching the network.
int lancer_mode_client(const std::string&, double, int, const std::vector<int>&, const std::optional<std::string>&) {
    std::cerr << "Le mode client n'est pas encore disponible : indiquez les adresses des copieurs à lire "
                 "(releve_snmp --help).\n";
    return 2;
}

}  // namespace releve::modes
