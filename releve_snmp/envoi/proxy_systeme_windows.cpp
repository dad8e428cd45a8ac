// The system's proxy settings on Windows: the user's Internet settings, and the proxy script or
// automatic detection they name, through WinHTTP.
#include "envoi/proxy.hpp"

#include <memory>

#include "commun/plateforme.hpp"
#include "commun/systeme_windows.hpp"

#include <winhttp.h>

namespace releve::envoi {

namespace {

std::optional<std::string> texte_winhttp(LPWSTR t) {
    if (!t) return std::nullopt;
    std::optional<std::string> r = plateforme::utf8_depuis_utf16(t);
    GlobalFree(t);
    return r;
}

struct FermeInternet {
    void operator()(void* h) const { WinHttpCloseHandle(h); }
};

// What the proxy script, or automatic detection when there is no script, says for this address.
// Nothing when neither is set or when they fail (no script reachable): the fixed settings apply.
std::optional<ResultatScript> demander_au_script(std::string_view url, const ParametresInternet& i) {
    if (!i.detection_automatique && !i.script) return std::nullopt;
    std::unique_ptr<void, FermeInternet> session(
        WinHttpOpen(L"releve_snmp", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return std::nullopt;
    // Detection on a network without it can take long: a run must not hang on it.
    WinHttpSetTimeouts(session.get(), 10000, 10000, 10000, 10000);
    const std::wstring adresse = plateforme::utf16_depuis_utf8(url);
    std::wstring script;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (i.script) {
        script = plateforme::utf16_depuis_utf8(*i.script);
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script.c_str();
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    // The script's own server may ask who we are: the logged-in user's credentials.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session.get(), adresse.c_str(), &options, &info)) return std::nullopt;
    ResultatScript r;
    r.proxy = texte_winhttp(info.lpszProxy);
    r.exceptions = texte_winhttp(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) r.proxy.reset();
    return r;
}

}  // namespace

SourcesProxy proxy_systeme(std::string_view url, const std::optional<std::string>& configuration) {
    SourcesProxy s;
    s.configuration = configuration;
    if (configuration) return s;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    ParametresInternet i;
    if (WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
        i.detection_automatique = ie.fAutoDetect != FALSE;
        i.script = texte_winhttp(ie.lpszAutoConfigUrl);
        i.proxy = texte_winhttp(ie.lpszProxy);
        i.exceptions = texte_winhttp(ie.lpszProxyBypass);
    }
    s.script = demander_au_script(url, i);
    s.internet = std::move(i);
    return s;
}

}  // namespace releve::envoi
