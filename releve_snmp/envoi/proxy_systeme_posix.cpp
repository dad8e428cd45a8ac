// The system's proxy settings on macOS and Linux: the usual environment variables.
#include "envoi/proxy.hpp"

#include "commun/plateforme.hpp"

namespace releve::envoi {

SourcesProxy proxy_systeme(std::string_view, const std::optional<std::string>& configuration) {
    SourcesProxy s;
    s.configuration = configuration;
    // The lower-case names first, as the HTTP clients of these systems read them.
    for (const char* nom : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        if (auto v = plateforme::variable_environnement(nom); v && !v->empty()) {
            s.https_proxy = std::move(v);
            break;
        }
    }
    for (const char* nom : {"no_proxy", "NO_PROXY"}) {
        if (auto v = plateforme::variable_environnement(nom); v && !v->empty()) {
            s.no_proxy = std::move(v);
            break;
        }
    }
    return s;
}

}  // namespace releve::envoi
