// The choice of the upload's proxy, from the settings alone.
#include "envoi/proxy.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "commun/texte.hpp"
#include "envoi/envoi.hpp"

namespace releve::envoi {

namespace {

bool commence_par(std::string_view texte, std::string_view debut) {
    return texte.size() >= debut.size() && texte::minuscules(texte.substr(0, debut.size())) == debut;
}

std::string decoder_pourcent(std::string_view t) {
    std::string r;
    for (std::size_t i = 0; i < t.size(); ++i) {
        unsigned v = 0;
        if (t[i] == '%' && i + 2 < t.size() &&
            std::from_chars(t.data() + i + 1, t.data() + i + 3, v, 16).ptr == t.data() + i + 3) {
            r.push_back(static_cast<char>(v));
            i += 2;
        } else {
            r.push_back(t[i]);
        }
    }
    return r;
}

bool lettre_ou_chiffre(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A scheme as addresses write them ("http", "socks5"), lower case; nothing for anything else.
std::optional<std::string> schema_valide(std::string_view s) {
    if (s.empty() || s.size() > 16 || !lettre_ou_chiffre(s[0]) || (s[0] >= '0' && s[0] <= '9')) return std::nullopt;
    for (const char c : s)
        if (!lettre_ou_chiffre(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    return texte::minuscules(s);
}

// A proxy's host, lower case: a name or a dotted address (letters, digits, '-', '.', '_'), or
// an IPv6 address written between brackets (hex digits, ':' and '.'). Nothing for anything
// else, which is also what keeps a misplaced password out of messages: only a host that passes
// here is ever shown.
std::optional<std::string> hote_valide(std::string_view h, bool ipv6) {
    if (h.empty() || h.size() > 253) return std::nullopt;
    for (const char c : h) {
        const bool hexa = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        const bool permis = ipv6 ? hexa || c == ':' || c == '.' : lettre_ou_chiffre(c) || c == '-' || c == '.' || c == '_';
        if (!permis) return std::nullopt;
    }
    if (ipv6 && std::count(h.begin(), h.end(), ':') < 2) return std::nullopt;
    return texte::minuscules(h);
}

std::vector<std::string_view> morceaux(std::string_view t, std::string_view separateurs) {
    std::vector<std::string_view> r;
    std::size_t debut = 0;
    while (debut <= t.size()) {
        auto fin = t.find_first_of(separateurs, debut);
        if (fin == std::string_view::npos) fin = t.size();
        if (fin > debut) r.push_back(t.substr(debut, fin - debut));
        debut = fin + 1;
    }
    return r;
}

std::optional<std::uint32_t> ipv4(std::string_view t) {
    std::uint32_t r = 0;
    int n = 0;
    for (const auto partie : morceaux(t, ".")) {
        unsigned v = 0;
        const auto [fin, ec] = std::from_chars(partie.data(), partie.data() + partie.size(), v);
        if (ec != std::errc() || fin != partie.data() + partie.size() || v > 255 || ++n > 4) return std::nullopt;
        r = (r << 8) | v;
    }
    if (n != 4 || t.front() == '.' || t.back() == '.' || t.find("..") != std::string_view::npos) return std::nullopt;
    return r;
}

// '*' any run of characters, '?' one.
bool motif(std::string_view m, std::string_view t) {
    std::size_t i = 0, j = 0, etoile = std::string_view::npos, reprise = 0;
    while (j < t.size()) {
        if (i < m.size() && (m[i] == '?' || m[i] == t[j])) {
            ++i;
            ++j;
        } else if (i < m.size() && m[i] == '*') {
            etoile = i++;
            reprise = j;
        } else if (etoile != std::string_view::npos) {
            i = etoile + 1;
            j = ++reprise;
        } else {
            return false;
        }
    }
    while (i < m.size() && m[i] == '*') ++i;
    return i == m.size();
}

// The host of an address "scheme://[user@]host[:port]/...", lower case.
std::string hote_de(std::string_view url) {
    auto debut = url.find("://");
    url = debut == std::string_view::npos ? url : url.substr(debut + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (const auto a = url.rfind('@'); a != std::string_view::npos) url = url.substr(a + 1);
    if (url.starts_with("[")) return texte::minuscules(url.substr(1, url.find(']') - 1));
    return texte::minuscules(url.substr(0, url.find(':')));
}

// The entry of a Windows or script proxy list that serves https: "https=h:p" first, else a
// plain "h:p" or "PROXY h:p". Nothing when the list says DIRECT first or has no such entry.
std::optional<std::string> entree_https(std::string_view liste) {
    std::optional<std::string> generale;
    for (auto e : morceaux(liste, ";")) {
        const auto t = texte::rogner(e);
        if (t.empty()) continue;
        if (commence_par(t, "https=")) return t.substr(6);
        if (t.find('=') != std::string::npos) continue;  // http=, ftp=, socks=: not for us
        if (texte::minuscules(t) == "direct") return generale;
        if (commence_par(t, "proxy ")) {
            if (!generale) generale = texte::rogner(t.substr(6));
            continue;
        }
        if (commence_par(t, "socks") || commence_par(t, "https ")) continue;
        if (!generale) generale = t;
    }
    return generale;
}

}  // namespace

std::string Proxy::nom() const {
    const bool v6 = hote.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + hote + "]" : hote) + ":" + std::to_string(port);
}

Proxy lire_proxy(std::string_view texte_brut) {
    const auto t = texte::rogner(texte_brut);
    // The setting's parts, cut the way an address is: "scheme://user:password@host:port/".
    std::string_view reste = t;
    std::optional<std::string_view> schema;
    if (const auto s = reste.find("://"); s != std::string_view::npos) {
        schema = reste.substr(0, s);
        reste.remove_prefix(s + 3);
    }
    const auto barre = reste.find('/');
    const auto chemin = barre == std::string_view::npos ? std::string_view() : reste.substr(barre);
    auto autorite = reste.substr(0, barre);
    std::optional<std::string_view> identite;
    if (const auto a = autorite.rfind('@'); a != std::string_view::npos) {
        identite = autorite.substr(0, a);
        autorite.remove_prefix(a + 1);
    }
    const bool ipv6 = autorite.starts_with("[");
    const auto fin_crochet = autorite.find(']');
    std::string_view hote;
    std::optional<std::string_view> port;
    bool apres_crochet_illisible = false;
    if (ipv6) {
        if (fin_crochet != std::string_view::npos) {
            hote = autorite.substr(1, fin_crochet - 1);
            const auto apres = autorite.substr(fin_crochet + 1);
            if (apres.starts_with(":")) port = apres.substr(1);
            else apres_crochet_illisible = !apres.empty();
        }
    } else {
        const auto deux_points = autorite.find(':');
        hote = autorite.substr(0, deux_points);
        if (deux_points != std::string_view::npos) port = autorite.substr(deux_points + 1);
    }
    const auto hote_lu = hote_valide(hote, ipv6);
    const auto schema_lu = schema ? schema_valide(*schema) : std::nullopt;

    // A setting that cannot be read is named by its scheme and its host at most, and only when
    // both are what they claim to be: a password typed in the wrong place (an "@" forgotten, a
    // "/" not written %2F) may stand anywhere else, its port's place included.
    const auto refus = [&](const std::string& raison) {
        if (!hote_lu || (schema && !schema_lu)) return ErreurEnvoi("proxy illisible : " + raison);
        const std::string nom = (schema_lu ? *schema_lu + "://" : "") + (ipv6 ? "[" + *hote_lu + "]" : *hote_lu);
        return ErreurEnvoi("proxy « " + nom + " » illisible : " + raison);
    };
    if (schema && schema_lu != "http") throw refus("seul un proxy http:// est accepté");
    // A trailing "/" is common in these settings; a path means something else was meant.
    if (chemin.size() > 1) throw refus("un chemin n'a pas sa place ici");
    if (ipv6 && fin_crochet == std::string_view::npos) throw refus("adresse IPv6 sans « ] »");
    if (apres_crochet_illisible) throw refus("port de 1 à 65535 attendu");
    if (hote.empty()) throw refus("nom du proxy absent");
    if (!hote_lu) throw refus(ipv6 ? "adresse IPv6 invalide" : "nom du proxy invalide");

    Proxy p;  // the port of http:// unless one is given
    p.hote = *hote_lu;
    if (port) {
        int n = 0;
        const auto [fin, ec] = std::from_chars(port->data(), port->data() + port->size(), n);
        if (port->empty() || ec != std::errc() || fin != port->data() + port->size() || n < 1 || n > 65535)
            throw refus("port de 1 à 65535 attendu");
        p.port = n;
    }
    if (identite) {
        const auto deux_points = identite->find(':');
        p.utilisateur = decoder_pourcent(identite->substr(0, deux_points));
        if (deux_points != std::string_view::npos) p.mot_de_passe = decoder_pourcent(identite->substr(deux_points + 1));
    }
    return p;
}

bool hote_exempte(std::string_view hote_brut, std::string_view exceptions) {
    const auto hote = texte::minuscules(hote_brut);
    const auto adresse = ipv4(hote);
    for (const auto brut : morceaux(exceptions, ",; \t\r\n")) {
        auto e = texte::minuscules(brut);
        if (e == "*") return true;
        if (e == "<local>") {
            if (hote.find('.') == std::string::npos && hote.find(':') == std::string::npos) return true;
            continue;
        }
        for (const char* schema : {"http://", "https://"})
            if (e.starts_with(schema)) e.erase(0, std::string_view(schema).size());
        if (const auto barre = e.find('/'); barre != std::string::npos) {
            // A network in CIDR form.
            const auto reseau = ipv4(std::string_view(e).substr(0, barre));
            int longueur = -1;
            const auto l = std::string_view(e).substr(barre + 1);
            const auto [fin, ec] = std::from_chars(l.data(), l.data() + l.size(), longueur);
            if (!adresse || !reseau || ec != std::errc() || fin != l.data() + l.size() || longueur < 0 || longueur > 32)
                continue;
            const std::uint32_t masque = longueur == 0 ? 0 : ~std::uint32_t(0) << (32 - longueur);
            if ((*adresse & masque) == (*reseau & masque)) return true;
            continue;
        }
        if (e.find_first_of("*?") != std::string::npos) {
            if (motif(e, hote)) return true;
            continue;
        }
        // "host:port": the port does not narrow anything for a single service.
        if (const auto dp = e.rfind(':'); dp != std::string::npos && e.find(':') == dp) e.erase(dp);
        if (e.starts_with(".")) e.erase(0, 1);
        if (e.empty()) continue;
        if (hote == e || (hote.size() > e.size() && hote.ends_with("." + e) && !adresse)) return true;
    }
    return false;
}

ChoixProxy choisir_proxy(std::string_view url, const SourcesProxy& s) {
    if (s.configuration) {
        const auto t = texte::rogner(*s.configuration);
        if (t.empty() || texte::minuscules(t) == "direct") return {std::nullopt, "configuration"};
        return {lire_proxy(t), "configuration"};
    }
    const auto hote = hote_de(url);
    if (s.internet) {
        if (s.script) {
            const auto entree = s.script->proxy ? entree_https(*s.script->proxy) : std::nullopt;
            if (!entree || (s.script->exceptions && hote_exempte(hote, *s.script->exceptions)))
                return {std::nullopt, "script"};
            return {lire_proxy(*entree), "script"};
        }
        const auto& i = *s.internet;
        if (!i.proxy || texte::rogner(*i.proxy).empty()) return {std::nullopt, "windows"};
        if (i.exceptions && hote_exempte(hote, *i.exceptions)) return {std::nullopt, "exception"};
        const auto entree = entree_https(*i.proxy);
        if (!entree) return {std::nullopt, "windows"};
        return {lire_proxy(*entree), "windows"};
    }
    if (!s.https_proxy || texte::rogner(*s.https_proxy).empty()) return {std::nullopt, "environnement"};
    if (s.no_proxy && hote_exempte(hote, *s.no_proxy)) return {std::nullopt, "exception"};
    return {lire_proxy(*s.https_proxy), "environnement"};
}

}  // namespace releve::envoi
