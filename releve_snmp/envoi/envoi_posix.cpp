// The upload on macOS and Linux: OpenSSL (or the system's own TLS library) needs no option of its
// own, and a proxy asks for a user and password or for nothing.
#include "envoi/envoi_systeme.hpp"

namespace releve::envoi::systeme {

unsigned long methodes_proxy_session() { return 0; }

long options_tls(bool) { return 0; }

}  // namespace releve::envoi::systeme
