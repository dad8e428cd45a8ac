#include "modes/ligne_commande.hpp"

namespace releve::modes {
int principal(int, char**) { return 1; }
}  // namespace releve::modes
