// The upload on Windows: Schannel's revocation checks and store, and the office proxy's own
// authentication of the logged-in user.
#include "envoi/envoi_systeme.hpp"

#include <curl/curl.h>

namespace releve::envoi::systeme {

unsigned long methodes_proxy_session() {
    // The office's own proxy knows the logged-in user: Negotiate or NTLM through the system,
    // with the session's credentials, no password stored.
    return CURLAUTH_NEGOTIATE | CURLAUTH_NTLM;
}

long options_tls(bool racines_propres) {
    // Schannel refuses a certificate whose revocation list it cannot fetch, and many offices block
    // those lookups: a revoked certificate is still refused, an unknown status no longer is.
    long options = CURLSSLOPT_REVOKE_BEST_EFFORT;
    // Without our roots, the system's store.
    if (!racines_propres) options |= CURLSSLOPT_NATIVE_CA;
    return options;
}

}  // namespace releve::envoi::systeme
