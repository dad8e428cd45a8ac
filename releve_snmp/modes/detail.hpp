#pragma once
// The modes module's internal helpers, for its own sources and the tests only.
#include "lecture/fiche.hpp"

namespace releve::modes::detail {

// A device that answered with something under the Printer MIB: its record is kept whole.
bool est_une_imprimante(const lecture::FicheMachine& r);
// One progress dot on the console, shown at once.
void _point();

}  // namespace releve::modes::detail
