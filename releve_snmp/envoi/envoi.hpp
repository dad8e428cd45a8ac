#pragma once
// Upload of the client document to NUBRO's reception service, and the two sending settings.
//
// This module is the only one that talks to the outside world (and the only user of libcurl).
// The access token never appears in a message, a console line or a file: messages that could
// carry it (a service that echoes it back) have it masked, and it is never sent in clear, since
// only https addresses are accepted.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"

namespace releve::envoi {

// ---------------------------------------------------------------------------------------------
// Settings

struct Reglages {
    std::string url_reception;  // empty: sending is off
    std::string jeton;          // the bearer token; never tested for emptiness
};

// The keys only the configuration holds, each taken on its own when it is well formed.
struct Complements {
    // The office's proxy for the upload: wins over the system's settings; "" means none at all.
    std::optional<std::string> proxy;
    // The company name and the ranges of an unattended run.
    std::optional<std::string> societe;
    std::vector<std::string> plages;
    // Why the configuration file, present, could not be used (French), for the runs to say so.
    std::optional<std::string> probleme;
};

// Environment variables, each taken whenever present, even empty.
inline constexpr const char* VARIABLE_URL = "NUBRO_URL";
inline constexpr const char* VARIABLE_JETON = "NUBRO_JETON";
// The sending configuration delivered beside the programs, and its two keys.
inline constexpr const char* FICHIER_CONFIG = "config_envoi.json";
inline constexpr const char* CLE_URL = "URL_RECEPTION";
inline constexpr const char* CLE_JETON = "JETON";
inline constexpr const char* CLE_PROXY = "PROXY";
inline constexpr const char* CLE_SOCIETE = "SOCIETE";
inline constexpr const char* CLE_PLAGES = "PLAGES";
// A real configuration is a few hundred octets: a larger file is refused unread.
inline constexpr std::size_t TAILLE_MAX_CONFIG = 16 * 1024;

// First source that applies wins, for each setting on its own: the environment variable when
// present (even empty); else the configuration, but only when it is a JSON object holding both
// keys as texts; else "". The URL is trimmed of white space. `contenu_config` is the
// configuration file's content, absent when there is none; a content that cannot be used leaves
// its reason in `probleme` (UTF-16, not UTF-8, not JSON, a key of the wrong kind, too large).
Reglages resoudre_reglages(const std::optional<std::string>& env_url,
                           const std::optional<std::string>& env_jeton,
                           const std::optional<std::string>& contenu_config);
// The other keys of the same content.
Complements resoudre_complements(const std::optional<std::string>& contenu_config);

// A bearer token shorter than this (but not empty) is a misconfiguration: no real token is that
// short, and masking one or two letters in every message would mangle them. Such settings do not
// send; the document is saved as a file instead.
inline constexpr std::size_t LONGUEUR_MINIMALE_JETON = 8;
// Why these settings cannot send (French), or nothing. An empty URL is no reason: sending is off.
std::optional<std::string> envoi_impossible(const Reglages& reglages);
// The line that says why the configuration file was not used, when it was present and unusable.
std::optional<std::string> configuration_illisible(const Complements& complements);

// Resolved once, at first use (thread-safe), from the real environment and the configuration
// beside the program; the values never change afterwards. Only the runs that send call it: a
// help screen or a direct reading never reads the configuration.
const Reglages& reglages();
const Complements& complements();
inline const std::string& URL_RECEPTION() { return reglages().url_reception; }
inline const std::string& JETON() { return reglages().jeton; }

// ---------------------------------------------------------------------------------------------
// Upload

// The program's own root certificates, copied beside the programs at build time.
inline constexpr const char* FICHIER_RACINES = "racines_nubro.pem";

// The upload's overall deadline, and the environment variable that may shorten or lengthen it
// (seconds, a point as decimal separator; anything else is ignored).
inline constexpr std::chrono::minutes DELAI_TOTAL_ENVOI{5};
inline constexpr const char* VARIABLE_DELAI_TOTAL = "NUBRO_DELAI_ENVOI";
// Resolved once from the environment, like the settings.
std::chrono::milliseconds delai_total_envoi();

struct Delais {
    // Establishing the connection, TLS handshake included.
    std::chrono::milliseconds connexion{std::chrono::seconds(60)};
    // Each wait for data once connected.
    std::chrono::milliseconds attente{std::chrono::seconds(60)};
    // The whole exchange: a service that drips a byte now and then must not hold the run (and
    // the customer's readings) for ever.
    std::chrono::milliseconds total{DELAI_TOTAL_ENVOI};
    // Trust anchors: empty means the program's own file beside it. Whichever file is named,
    // the system's store is used instead when it cannot be read or holds no certificate.
    std::filesystem::path racines;
    // The configuration's proxy key when it has one (it wins over the system's settings; ""
    // means no proxy). Absent: the system's settings decide (envoi/proxy.hpp).
    std::optional<std::string> proxy;
};

// An upload that did not go through: transport failures (resolution, connection, TLS, time-outs,
// an address that cannot be used) carry the HTTP client's own message.
class ErreurEnvoi : public Erreur {
public:
    using Erreur::Erreur;
};
// The service answered, and refused: "HTTP <status> <body>".
class ErreurHttp : public ErreurEnvoi {
public:
    ErreurHttp(long statut, const std::string& message) : ErreurEnvoi(message), statut_(statut) {}
    long statut() const { return statut_; }

private:
    long statut_;
};

// What an upload with these options trusts: the path of the root-certificate file when it
// loads, or "systeme" for the operating system's store. Touches no network.
std::string magasin_de_confiance(const Delais& delais = {});

// POSTs the one-line JSON body to `url` with the bearer token, through the proxy that applies
// (a CONNECT tunnel, so the proxy never sees the token). Returns when the whole body went out
// and the service answered a final status from 200 to 299 (its body is not read); an answer
// that comes before the whole body was sent is a failure. A proxy that cannot be reached or
// refuses the tunnel fails with a message naming the proxy (never its password). Throws ErreurHttp("HTTP %s %s") for
// another final status, with the first 300 characters of the answer's body (U+FFFD for invalid
// UTF-8); ErreurEnvoi for transport failures and for an address whose scheme is not https,
// refused before anything is sent, as is a token of 1 to 7 characters. Nothing is retried, printed or written to disk. A Ctrl+C of
// the console run (the interruption flag) gives up the upload and leaves by Interruption.
void envoyer_resultat(std::string_view corps_json, const std::string& url, const std::string& jeton,
                      const Delais& delais = {});

}  // namespace releve::envoi
