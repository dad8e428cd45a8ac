// The window program's start on macOS and Linux.
#include "principal_systeme.hpp"

namespace releve::fenetre::systeme {

// Qt declares the program's awareness of the screen's density itself on these systems.
void declarer_dpi() {}

}  // namespace releve::fenetre::systeme
