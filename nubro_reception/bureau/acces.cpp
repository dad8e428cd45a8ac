/*
 * Handles staff sign-in for the desk. Passwords are hashed and checked in libsodium's
 * crypto_pwhash string form, and random 64-hex tokens serve as session cookies and form tokens.
 * se_connecter checks recent failures first, then the password; on success it stores only a hash
 * of the new cookie, together with a form token. session and se_deconnecter find that row again by
 * hashing the cookie a request carries. The cookie_* methods build Set-Cookie values, all scoped
 * to /bureau.
 */
#include "bureau/acces.hpp"

#include <sodium.h>

#include <stdexcept>

#include "bureau/texte.hpp"

namespace nubro::bureau {

std::string hacher_mot_de_passe(const std::string& mot_de_passe) {
    // sodium_init returns 1 when libsodium is already initialised, so only a negative result is an
    // error.
    if (sodium_init() < 0) throw std::runtime_error("libsodium ne s'initialise pas");
    char sortie[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(sortie, mot_de_passe.data(), mot_de_passe.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("mémoire insuffisante pour chiffrer le mot de passe");
    // crypto_pwhash_str writes a NUL-terminated string holding salt and parameters, which converts
    // straight to std::string.
    return sortie;
}

bool verifier_mot_de_passe(const std::string& empreinte, const std::string& mot_de_passe) {
    // A stored string too long to fit libsodium's buffer with its terminator is refused without
    // calling libsodium.
    if (empreinte.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(empreinte.c_str(), mot_de_passe.data(), mot_de_passe.size()) == 0;
}

std::string jeton_aleatoire() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium ne s'initialise pas");
    unsigned char o[32];
    randombytes_buf(o, sizeof o);
    // Two hex digits per byte plus a terminator: 65 chars, giving the 64-character tokens that
    // session() checks for.
    char hexa[2 * sizeof o + 1];
    sodium_bin2hex(hexa, sizeof hexa, o, sizeof o);
    // The raw bytes are wiped; only the hex copy leaves the function.
    sodium_memzero(o, sizeof o);
    return hexa;
}

bool memes_jetons(std::string_view a, std::string_view b) {
    // Lengths are compared first, which reveals only the length. An empty text never matches, so a
    // missing form field never equals a missing cookie.
    return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

Acces::Acces(stockage::Depot& depot, ReglagesAcces reglages)
    : depot_(depot), reglages_(reglages), leurre_(hacher_mot_de_passe(jeton_aleatoire())) {}

std::string Acces::adresse(const http::Requete& r) const {
    if (reglages_.derriere_proxy) {
        if (const auto x = r.entete("x-forwarded-for")) {
            auto v = std::string_view(*x);
            if (const auto i = v.rfind(','); i != std::string_view::npos) v.remove_prefix(i + 1);
            while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
            // An empty entry, or one over 64 characters, falls back to the socket's own address.
            if (!v.empty() && v.size() <= 64) return std::string(v);
        }
    }
    return r.adresse_distante;
}

IssueConnexion Acces::se_connecter(const std::string& nom, const std::string& mot_de_passe, const std::string& adresse) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    // Counted before any hashing: a flood of guesses costs the service a query each, not 64 MiB.
    const auto echecs = stockage::compter_echecs(
        depot_, nom, adresse, stockage::utc_decale(-duration_cast<seconds>(reglages_.fenetre_echecs)));
    // Reaching either limit blocks the attempt before the password is even looked at.
    if (echecs.pour_le_compte >= reglages_.echecs_par_compte || echecs.pour_l_adresse >= reglages_.echecs_par_adresse)
        return {Issue::trop_de_tentatives, {}};
    const auto compte = stockage::trouver_compte(depot_, nom);
    // The hash is always verified, against the decoy when no account has this name. The account's
    // presence is tested only afterwards, so both cases do the same work.
    const bool bon = verifier_mot_de_passe(compte ? compte->mot_de_passe : leurre_, mot_de_passe) && compte;
    if (!bon) {
        stockage::noter_echec_connexion(depot_, nom, adresse, stockage::maintenant_utc());
        return {Issue::refusee, {}};
    }
    // A success clears the failures counted against this account name.
    stockage::oublier_echecs(depot_, nom);
    const auto cookie = jeton_aleatoire();
    // Only the cookie's hash is stored, with a second random token as the session's form token and
    // an expiry duree_session from now.
    stockage::ouvrir_session(depot_, compte->id, stockage::empreinte_jeton(cookie), jeton_aleatoire(),
                             stockage::utc_decale(reglages_.duree_session));
    return {Issue::ouverte, cookie};
}

std::optional<stockage::SessionBureau> Acces::session(const http::Requete& r) {
    const auto entete = r.entete("cookie");
    if (!entete) return std::nullopt;
    const auto cookies = lire_cookies(*entete);
    const auto i = cookies.find(COOKIE_SESSION);
    // A value that is not 64 characters cannot come from jeton_aleatoire, so no lookup is made.
    if (i == cookies.end() || i->second.size() != 64) return std::nullopt;
    return stockage::trouver_session(depot_, stockage::empreinte_jeton(i->second), stockage::maintenant_utc());
}

void Acces::se_deconnecter(const http::Requete& r) {
    const auto entete = r.entete("cookie");
    if (!entete) return;
    const auto cookies = lire_cookies(*entete);
    if (const auto i = cookies.find(COOKIE_SESSION); i != cookies.end())
        stockage::fermer_session(depot_, stockage::empreinte_jeton(i->second));
}

// Secure always: behind the dealer's reverse proxy the browser still speaks HTTPS to the proxy, and
// browsers keep Secure cookies of http://127.0.0.1 and localhost for local tries.
std::string Acces::cookie_session(const std::string& valeur) const {
    // Max-Age follows duree_session: the default 8 hours gives Max-Age=28800.
    return std::string(COOKIE_SESSION) + "=" + valeur + "; Path=/bureau; Max-Age=" +
           std::to_string(reglages_.duree_session.count()) + "; HttpOnly; Secure; SameSite=Strict";
}

std::string Acces::cookie_connexion(const std::string& valeur) const {
    // The sign-in form's token lasts one hour; a form submitted later fails the token check.
    return std::string(COOKIE_CONNEXION) + "=" + valeur + "; Path=/bureau; Max-Age=3600; HttpOnly; Secure; SameSite=Strict";
}

std::string Acces::cookie_efface(const char* nom) const {
    // Same Path and attributes as when the cookie was set, with Max-Age=0, so the browser drops
    // it.
    return std::string(nom) + "=; Path=/bureau; Max-Age=0; HttpOnly; Secure; SameSite=Strict";
}

}  // namespace nubro::bureau
