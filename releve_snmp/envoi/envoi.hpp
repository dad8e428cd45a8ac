#pragma once
// Upload of the client document to the reception service, and the sending settings.
#include <string>

namespace releve::envoi {

}  // namespace releve::envoi
