#pragma once
// Which proxy, if any, the upload goes through.
//
// Offices often reach the Internet only through a proxy. The choice is made here from the
// settings that apply, in this order: the configuration's own key, then the system's settings
// (on Windows the user's Internet settings, a proxy script or automatic detection included;
// elsewhere the usual environment variables). The decision itself is a pure function of those
// settings; only proxy_systeme() asks the system.
#include <optional>
#include <string>
#include <string_view>

namespace releve::envoi {

// The port of a proxy setting that gives none, whatever the form of its host: http://'s own, as
// Windows takes it for its proxy settings.
constexpr int PORT_PROXY_PAR_DEFAUT = 80;

// One HTTP proxy. The upload always opens a CONNECT tunnel through it, so the service's TLS
// session (and the token inside it) never passes the proxy in clear.
struct Proxy {
    std::string hote;  // a name, a dotted address or an IPv6 address (without its brackets), lower case
    int port = PORT_PROXY_PAR_DEFAUT;
    // Basic authentication to the proxy, when the setting carries a user.
    std::string utilisateur;
    std::string mot_de_passe;

    // "http://host:port", never the user or the password: what messages show.
    std::string nom() const;
    bool operator==(const Proxy&) const = default;
};

// A proxy setting as written by a person or a system: "host:port", "http://host:port",
// "http://user:password@host:port" (percent-escapes decoded), the host a name, a dotted address
// or "[an IPv6 address]", the port PORT_PROXY_PAR_DEFAUT when none is given. Throws ErreurEnvoi
// with a French message for anything else (another scheme, no host, a bad port); the message
// names the setting by its scheme and host at most, never by a part that could hold a password.
Proxy lire_proxy(std::string_view texte);

// What Windows' Internet settings hold for the user.
struct ParametresInternet {
    bool detection_automatique = false;
    std::optional<std::string> script;       // the proxy script's address
    std::optional<std::string> proxy;        // "host:port" or "http=a:1;https=b:2"
    std::optional<std::string> exceptions;   // "<local>;*.example.com;10.*"
};

// The answer of the proxy script or of automatic detection for one address: a proxy list
// ("host:port;other:port", "PROXY host:port; DIRECT") or nothing for going direct.
struct ResultatScript {
    std::optional<std::string> proxy;
    std::optional<std::string> exceptions;
};

struct SourcesProxy {
    // The configuration's key when present ("" or "direct": no proxy at all).
    std::optional<std::string> configuration;
    // Windows: the user's settings, and what the script or detection answered when asked.
    std::optional<ParametresInternet> internet;
    std::optional<ResultatScript> script;
    // Elsewhere: https_proxy (else HTTPS_PROXY, else all_proxy, ALL_PROXY) and no_proxy (else
    // NO_PROXY), as the environment gives them.
    std::optional<std::string> https_proxy;
    std::optional<std::string> no_proxy;
};

struct ChoixProxy {
    std::optional<Proxy> proxy;  // none: straight to the service
    std::string origine;         // where the choice came from, for messages and tests
    bool operator==(const ChoixProxy&) const = default;
};

// The decision for an https address. Throws ErreurEnvoi when the setting that applies cannot be
// read (a wrong proxy in the configuration is reported, not silently skipped).
ChoixProxy choisir_proxy(std::string_view url, const SourcesProxy& sources);

// Whether `hote` (a name or a dotted address, lower case) matches an exceptions list. Both forms
// are understood: the environment's ("a.com,.b.com,10.0.0.0/8,*") and Windows' ("<local>;*.a.com;
// 10.*"), separated by commas, semicolons or blanks.
bool hote_exempte(std::string_view hote, std::string_view exceptions);

// The sources this system offers for `url`, with the configuration's key. On Windows this asks
// WinHTTP (the user's settings, then the script or detection for the address).
SourcesProxy proxy_systeme(std::string_view url, const std::optional<std::string>& configuration);

}  // namespace releve::envoi
