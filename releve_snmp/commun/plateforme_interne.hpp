#pragma once
// What the POSIX and the Windows halves of the platform share; not for the other modules.
#include <ctime>

namespace releve::plateforme::detail {

// The local calendar time of t (each system has its own thread-safe call).
std::tm heure_locale(std::time_t t);

}  // namespace releve::plateforme::detail
