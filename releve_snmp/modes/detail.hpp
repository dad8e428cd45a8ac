#pragma once
// The modes module's internal helpers, for its own sources and the tests only.

namespace releve::modes::detail {

// One progress dot on the console, shown at once.
void afficher_point();

}  // namespace releve::modes::detail
