// The HTTPS upload, with libcurl's easy interface.
#include "envoi/envoi.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <span>

#include "commun/blocs_ber.hpp"
#include "commun/interruption.hpp"
#include "commun/plateforme.hpp"
#include "commun/texte.hpp"
#include "envoi/envoi_systeme.hpp"
#include "envoi/proxy.hpp"

namespace releve::envoi {

namespace {

namespace fs = std::filesystem;
using Horloge = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Root certificates

// A real bundle is a few hundred kilobytes; anything far larger is not ours.
constexpr std::uintmax_t TAILLE_MAX_RACINES = 32u << 20;

std::optional<std::string> base64(std::string_view texte) {
    std::string octets;
    octets.reserve(texte.size() / 4 * 3);
    std::uint32_t accu = 0;
    int bits = 0;
    bool fin = false;  // after '=' only padding and blanks may follow
    for (const char c : texte) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') { fin = true; continue; }
        else if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        else return std::nullopt;
        if (fin) return std::nullopt;
        accu = (accu << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            octets.push_back(static_cast<char>((accu >> bits) & 0xFF));
        }
    }
    return octets;
}

// One whole DER SEQUENCE, its length telling exactly the size we have.
bool sequence_der_entiere(std::string_view der) {
    constexpr std::uint8_t TAG_SEQUENCE = 0x30;
    const std::span octets(reinterpret_cast<const std::uint8_t*>(der.data()), der.size());
    const ber::Lecteur lecteur(octets);
    // DER has no indefinite length (0x80), and a certificate's length takes at most four octets.
    const auto forme = lecteur.octet(1);
    if (!forme || *forme == 0x80 || *forme > 0x84) return false;
    const auto sequence = lecteur.bloc(0);
    return sequence && sequence->tag == TAG_SEQUENCE && sequence->fin == octets.size();
}

// The TLS library refuses the whole bundle when any block in it is damaged, and finding that
// out at upload time would turn a bad file into a failed upload instead of a quiet fallback to
// the system's store. So every block must decode, and at least one must be a certificate.
bool pem_de_certificats(std::string_view pem) {
    constexpr std::string_view DEBUT = "-----BEGIN ", TIRETS = "-----";
    std::size_t certificats = 0, pos = 0;
    while ((pos = pem.find(DEBUT, pos)) != std::string_view::npos) {
        const auto debut_nom = pos + DEBUT.size();
        const auto fin_nom = pem.find(TIRETS, debut_nom);
        if (fin_nom == std::string_view::npos) return false;
        const auto nom = pem.substr(debut_nom, fin_nom - debut_nom);
        if (nom.find('\n') != std::string_view::npos) return false;
        const std::string fin = "-----END " + std::string(nom) + "-----";
        const auto debut_corps = fin_nom + TIRETS.size();
        const auto fin_corps = pem.find(fin, debut_corps);
        if (fin_corps == std::string_view::npos) return false;
        const auto der = base64(pem.substr(debut_corps, fin_corps - debut_corps));
        if (!der || der->empty()) return false;
        if (nom == "CERTIFICATE" || nom == "TRUSTED CERTIFICATE" || nom == "X509 CERTIFICATE") {
            if (!sequence_der_entiere(*der)) return false;
            ++certificats;
        }
        pos = fin_corps + fin.size();
    }
    return certificats > 0;
}

// The bundle's text when the file can be read and holds certificates, else nothing.
std::optional<std::string> racines_chargees(const fs::path& fichier) {
    std::error_code ec;
    const auto taille = fs::file_size(fichier, ec);
    if (ec || taille == 0 || taille > TAILLE_MAX_RACINES) return std::nullopt;
    try {
        auto pem = plateforme::lire_fichier(fichier);
        if (pem_de_certificats(pem)) return pem;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

fs::path fichier_racines(const Delais& delais) {
    return delais.racines.empty() ? plateforme::dossier_du_programme() / FICHIER_RACINES : delais.racines;
}

// ---------------------------------------------------------------------------------------------
// libcurl

void initialiser_curl() {
    static std::once_flag fait;
    static CURLcode resultat = CURLE_OK;
    std::call_once(fait, [] { resultat = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (resultat != CURLE_OK) throw ErreurEnvoi(curl_easy_strerror(resultat));
}

struct LibereCurl {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct LibereListe {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The body of a refusal is only read as far as the message needs: 300 characters are at most
// 1200 octets of UTF-8, plus room for a token that would have to be masked across the cut.
constexpr std::size_t CARACTERES_DETAIL = 300;

struct Echange {
    CURL* curl = nullptr;
    std::chrono::milliseconds attente{};
    Horloge::time_point derniere_activite = Horloge::now();
    curl_off_t recus = -1, envoyes = -1;
    Horloge::time_point echeance = Horloge::time_point::max();
    bool delai_depasse = false;
    bool delai_total_depasse = false;
    bool interrompu = false;

    long statut = 0;
    bool entetes_finals = false;  // the headers of a final (non-1xx) answer are complete
    bool accepte = false;
    curl_off_t taille_corps = 0;  // what must have gone out before an acceptance counts

    std::size_t plafond_corps = 0;
    std::string corps;
    bool corps_suffisant = false;

    void activite() { derniere_activite = Horloge::now(); }
};

bool corps_parti(const Echange& e) {
    curl_off_t envoyes = 0;
    return curl_easy_getinfo(e.curl, CURLINFO_SIZE_UPLOAD_T, &envoyes) == CURLE_OK && envoyes >= e.taille_corps;
}

std::size_t sur_entete(char* donnees, std::size_t taille, std::size_t n, void* ctx) {
    auto& e = *static_cast<Echange*>(ctx);
    const std::size_t total = taille * n;
    e.activite();
    const std::string_view ligne(donnees, total);
    if (ligne != "\r\n" && ligne != "\n") return total;
    long code = 0;
    curl_easy_getinfo(e.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return total;  // an interim answer (100 Continue...): the final one follows
    e.statut = code;
    e.entetes_finals = true;
    if (code <= 299 && corps_parti(e)) {
        // Accepted: the body is of no interest, stop here.
        e.accepte = true;
        return 0;
    }
    // A 2xx before the whole document went out accepts nothing: the sending goes on, and what
    // the service does next decides.
    return total;
}

std::size_t sur_donnees(char* donnees, std::size_t taille, std::size_t n, void* ctx) {
    auto& e = *static_cast<Echange*>(ctx);
    const std::size_t total = taille * n;
    e.activite();
    if (e.accepte) return 0;
    const auto place = e.plafond_corps - std::min(e.plafond_corps, e.corps.size());
    e.corps.append(donnees, std::min(place, total));
    if (e.corps.size() >= e.plafond_corps) {
        e.corps_suffisant = true;
        return 0;
    }
    return total;
}

// The wait for data is measured by hand: libcurl's low-speed check averages over a window,
// which is not the same as "no octet moved for this long".
int sur_progression(void* ctx, curl_off_t, curl_off_t recus, curl_off_t, curl_off_t envoyes) {
    auto& e = *static_cast<Echange*>(ctx);
    // Ctrl+C in the console run: give up the upload at once rather than after its time limit.
    if (interruption_demandee()) {
        e.interrompu = true;
        return 1;
    }
    // The whole exchange has its own limit, however often the service sends a byte.
    if (Horloge::now() >= e.echeance) {
        e.delai_total_depasse = true;
        return 1;
    }
    curl_off_t connecte = 0;
    curl_easy_getinfo(e.curl, CURLINFO_APPCONNECT_TIME_T, &connecte);
    if (connecte == 0 || recus != e.recus || envoyes != e.envoyes) {
        // Until the TLS session is up, the connection time limit is the one that counts.
        e.recus = recus;
        e.envoyes = envoyes;
        e.activite();
        return 0;
    }
    if (Horloge::now() - e.derniere_activite >= e.attente) {
        e.delai_depasse = true;
        return 1;
    }
    return 0;
}

std::string duree_texte(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

std::string masquer(std::string texte, const std::string& jeton) {
    if (jeton.empty()) return texte;
    constexpr std::string_view MASQUE = "***";
    for (auto pos = texte.find(jeton); pos != std::string::npos; pos = texte.find(jeton, pos + MASQUE.size()))
        texte.replace(pos, jeton.size(), MASQUE);
    return texte;
}

bool schema_https(std::string_view url) {
    const auto fin = url.find("://");
    return fin != std::string_view::npos && texte::minuscules(url.substr(0, fin)) == "https";
}

template <class T>
void regler(CURL* c, CURLoption option, T valeur) {
    const CURLcode rc = curl_easy_setopt(c, option, valeur);
    if (rc != CURLE_OK) throw ErreurEnvoi(curl_easy_strerror(rc));
}

void regler_proxy(CURL* c, const std::optional<Proxy>& proxy) {
    // Our decision is final: an empty name turns off libcurl's own reading of the environment,
    // and an empty exceptions list its own reading of no_proxy.
    if (!proxy) {
        regler(c, CURLOPT_PROXY, "");
        return;
    }
    const auto nom = proxy->nom();
    regler(c, CURLOPT_PROXY, nom.c_str());
    regler(c, CURLOPT_NOPROXY, "");
    regler(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    // Always a tunnel: the TLS session runs end to end through it.
    regler(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
    unsigned long methodes = CURLAUTH_BASIC;
    if (!proxy->utilisateur.empty()) {
        regler(c, CURLOPT_PROXYUSERNAME, proxy->utilisateur.c_str());
        regler(c, CURLOPT_PROXYPASSWORD, proxy->mot_de_passe.c_str());
    }
    if (const auto session = systeme::methodes_proxy_session(); session != 0) {
        methodes |= session;
        // The empty name and password ask for the session's own credentials.
        if (proxy->utilisateur.empty()) regler(c, CURLOPT_PROXYUSERPWD, ":");
    }
    regler(c, CURLOPT_PROXYAUTH, methodes);
}

// Why the tunnel through the proxy did not open, naming the proxy; nothing when it did (the
// failure then lies beyond it).
std::optional<std::string> echec_du_proxy(CURL* c, CURLcode rc, const Proxy& proxy) {
    long reponse = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &reponse);
    const std::string nom = "le proxy " + proxy.nom();
    if (reponse == 407)
        return nom + (proxy.utilisateur.empty() ? " demande une authentification (407)"
                                                : " a refusé l'identifiant donné (407)");
    if (reponse != 0 && (reponse < 200 || reponse > 299))
        return nom + " a refusé le passage vers le service (réponse " + std::to_string(reponse) + ")";
    if (reponse != 0) return std::nullopt;
    if (rc == CURLE_COULDNT_RESOLVE_PROXY) return nom + " est introuvable (nom inconnu)";
    if (rc == CURLE_COULDNT_CONNECT) return nom + " ne répond pas (connexion impossible)";
    if (rc == CURLE_OPERATION_TIMEDOUT) return nom + " ne répond pas (délai dépassé)";
    if (rc != CURLE_OK && rc != CURLE_ABORTED_BY_CALLBACK)
        return nom + " a coupé la connexion (" + std::string(curl_easy_strerror(rc)) + ")";
    return std::nullopt;
}

}  // namespace

std::string magasin_de_confiance(const Delais& delais) {
    const auto fichier = fichier_racines(delais);
    return racines_chargees(fichier) ? plateforme::texte_chemin(fichier) : std::string("systeme");
}

void envoyer_resultat(std::string_view corps_json, const std::string& url, const std::string& jeton,
                      const Delais& delais) {
    // Refused before anything is sent: over plain http the token would travel in clear, and
    // without an explicit scheme libcurl would guess http.
    if (!schema_https(url))
        throw ErreurEnvoi("adresse d'envoi refusée : seul https est accepté (le jeton ne doit pas circuler en clair)");
    // A line end inside the token would split the header and inject others.
    if (std::any_of(jeton.begin(), jeton.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        throw ErreurEnvoi("jeton d'accès refusé : il contient un caractère de contrôle");

    if (const auto n = texte::largeur(jeton); n > 0 && n < LONGUEUR_MINIMALE_JETON)
        throw ErreurEnvoi("jeton d'accès refusé : moins de " + std::to_string(LONGUEUR_MINIMALE_JETON) + " caractères");

    initialiser_curl();
    std::unique_ptr<CURL, LibereCurl> poignee(curl_easy_init());
    if (!poignee) throw ErreurEnvoi("impossible de préparer l'envoi (libcurl)");
    CURL* c = poignee.get();

    Echange e;
    e.curl = c;
    e.attente = delais.attente;
    e.echeance = Horloge::now() + delais.total;
    e.plafond_corps = CARACTERES_DETAIL * 4 + jeton.size();
    e.taille_corps = static_cast<curl_off_t>(corps_json.size());
    // Decided before anything is sent: a proxy setting that cannot be read stops here.
    const auto choix = choisir_proxy(url, proxy_systeme(url, delais.proxy));
    std::array<char, CURL_ERROR_SIZE> erreur{};

    std::unique_ptr<curl_slist, LibereListe> entetes;
    for (const std::string& ligne : {std::string("Content-Type: application/json; charset=utf-8"),
                                     "Authorization: Bearer " + jeton,
                                     // libcurl would otherwise hold large bodies for a 100 Continue.
                                     std::string("Expect:")}) {
        curl_slist* suite = curl_slist_append(entetes.get(), ligne.c_str());
        if (!suite) throw ErreurEnvoi("impossible de préparer l'envoi (libcurl)");
        (void)entetes.release();
        entetes.reset(suite);
    }

    regler(c, CURLOPT_ERRORBUFFER, erreur.data());
    regler(c, CURLOPT_VERBOSE, 0L);
    regler(c, CURLOPT_NOSIGNAL, 1L);  // runs on worker threads
    regler(c, CURLOPT_URL, url.c_str());
    // https only, also for any redirect the client's defaults might follow.
    regler(c, CURLOPT_PROTOCOLS_STR, "https");
    regler(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    regler(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    regler(c, CURLOPT_POST, 1L);
    regler(c, CURLOPT_POSTFIELDS, corps_json.empty() ? "" : corps_json.data());
    regler(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corps_json.size()));
    regler(c, CURLOPT_HTTPHEADER, entetes.get());
    regler(c, CURLOPT_FRESH_CONNECT, 1L);
    regler(c, CURLOPT_FORBID_REUSE, 1L);
    // A proxy's own answer to CONNECT must not be taken for the service's.
    regler(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    regler_proxy(c, choix.proxy);

    regler(c, CURLOPT_SSL_VERIFYPEER, 1L);
    regler(c, CURLOPT_SSL_VERIFYHOST, 2L);
    const auto pem = racines_chargees(fichier_racines(delais));
    if (pem) {
        // Only our roots: the built-in CA folder would otherwise be searched as well.
        curl_blob blob{const_cast<char*>(pem->data()), pem->size(), CURL_BLOB_COPY};
        regler(c, CURLOPT_CAINFO_BLOB, &blob);
        regler(c, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        // A TLS library without CA folders (Windows' Schannel) refuses the option itself: it has
        // no folder to search, so there is nothing to clear.
        const CURLcode rc = curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        if (rc != CURLE_OK && rc != CURLE_NOT_BUILT_IN) throw ErreurEnvoi(curl_easy_strerror(rc));
    }
    if (const long options_tls = systeme::options_tls(pem.has_value()); options_tls != 0)
        regler(c, CURLOPT_SSL_OPTIONS, options_tls);

    regler(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(delais.connexion.count()));
    regler(c, CURLOPT_NOPROGRESS, 0L);
    regler(c, CURLOPT_XFERINFOFUNCTION, &sur_progression);
    regler(c, CURLOPT_XFERINFODATA, &e);
    regler(c, CURLOPT_HEADERFUNCTION, &sur_entete);
    regler(c, CURLOPT_HEADERDATA, &e);
    regler(c, CURLOPT_WRITEFUNCTION, &sur_donnees);
    regler(c, CURLOPT_WRITEDATA, &e);

    const CURLcode rc = curl_easy_perform(c);

    if (e.accepte) return;  // stopping after the headers is how the body is left unread
    if (e.interrompu) throw Interruption{};
    if (e.entetes_finals && e.statut >= 200 && e.statut <= 299) {
        // Accepted early, and then the whole body went out all the same: that is an acceptance.
        if (rc == CURLE_OK && corps_parti(e)) return;
        curl_off_t envoyes = 0;
        curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &envoyes);
        throw ErreurEnvoi("le service a répondu " + std::to_string(e.statut) + " avant d'avoir reçu tout le document (" +
                          std::to_string(envoyes) + " octets sur " + std::to_string(e.taille_corps) + ")");
    }
    if (choix.proxy) {
        if (auto message = echec_du_proxy(c, rc, *choix.proxy)) throw ErreurEnvoi(masquer(std::move(*message), jeton));
    }
    if (e.entetes_finals) {
        // A refusal. When its body cannot be read the detail is empty, the blank stays.
        std::string detail;
        if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && e.corps_suffisant))
            detail = texte::debut(masquer(texte::utf8_avec_remplacement(e.corps), jeton), CARACTERES_DETAIL);
        // The service's text is shown to the user: no escape sequence or line end of its own.
        throw ErreurHttp(e.statut, "HTTP " + std::to_string(e.statut) + " " + texte::echappe_controles(detail));
    }
    if (e.delai_depasse)
        throw ErreurEnvoi("délai dépassé : aucune donnée pendant " + duree_texte(delais.attente));
    if (e.delai_total_depasse)
        throw ErreurEnvoi("délai dépassé : envoi non terminé en " + duree_texte(delais.total));
    std::string message = erreur[0] ? std::string(erreur.data()) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_OK) message = "la connexion s'est terminée sans réponse";
    throw ErreurEnvoi(texte::echappe_controles(masquer(std::move(message), jeton)));
}

}  // namespace releve::envoi
