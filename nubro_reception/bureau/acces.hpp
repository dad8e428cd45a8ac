#pragma once
// Who may open the desk: staff accounts (Argon2id), sessions held by a random cookie whose hash
// only is stored, a form token per session, and a limit on failed sign-ins per account and per
// address. A customer's upload token is never looked at here.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "http/routeur.hpp"
#include "stockage/depot_bureau.hpp"

namespace nubro::bureau {

inline constexpr const char* COOKIE_SESSION = "nubro_bureau";
// The sign-in form's own token, before any session exists (checked against this cookie).
inline constexpr const char* COOKIE_CONNEXION = "nubro_bureau_connexion";

struct ReglagesAcces {
    std::chrono::seconds duree_session = std::chrono::hours(8);
    std::chrono::seconds fenetre_echecs = std::chrono::minutes(15);
    int echecs_par_compte = 5;
    int echecs_par_adresse = 20;
    // Plain HTTP on loopback: the reverse proxy in front says who the browser is in
    // X-Forwarded-For (its last entry, the one the proxy itself added).
    bool derriere_proxy = false;
};

// Argon2id through libsodium (its interactive limits); the string holds salt and parameters.
std::string hacher_mot_de_passe(const std::string& mot_de_passe);
bool verifier_mot_de_passe(const std::string& empreinte, const std::string& mot_de_passe);

// 32 random bytes in hexadecimal: session cookies and form tokens.
std::string jeton_aleatoire();
// Equal texts, in a time that does not tell where they differ.
bool memes_jetons(std::string_view a, std::string_view b);

enum class Issue { ouverte, refusee, trop_de_tentatives };
struct IssueConnexion {
    Issue issue;
    std::string cookie;   // the session's cookie value when opened
};

class Acces {
public:
    Acces(stockage::Depot& depot, ReglagesAcces reglages = {});

    IssueConnexion se_connecter(const std::string& nom, const std::string& mot_de_passe, const std::string& adresse);
    // The request's session: by its cookie only.
    std::optional<stockage::SessionBureau> session(const http::Requete& r);
    void se_deconnecter(const http::Requete& r);
    // The address the sign-in limit counts.
    std::string adresse(const http::Requete& r) const;
    // Set-Cookie for a session, and the one that ends it.
    std::string cookie_session(const std::string& valeur) const;
    std::string cookie_efface(const char* nom) const;
    std::string cookie_connexion(const std::string& valeur) const;

private:
    stockage::Depot& depot_;
    ReglagesAcces reglages_;
    std::string leurre_;   // verified when the account is unknown, so both take the same time
};

}  // namespace nubro::bureau
