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

#include "commun/erreurs.hpp"

namespace releve::envoi {

// ---------------------------------------------------------------------------------------------
// Settings

struct Reglages {
    std::string url_reception;  // empty: sending is off
    std::string jeton;          // the bearer token; never tested for emptiness
};

// Environment variables, each taken whenever present, even empty.
inline constexpr const char* VARIABLE_URL = "NUBRO_URL";
inline constexpr const char* VARIABLE_JETON = "NUBRO_JETON";
// The sending configuration delivered beside the programs, and its two keys.
inline constexpr const char* FICHIER_CONFIG = "config_envoi.json";
inline constexpr const char* CLE_URL = "URL_RECEPTION";
inline constexpr const char* CLE_JETON = "JETON";

// First source that applies wins, for each setting on its own: the environment variable when
// present (even empty); else the configuration, but only when it is a JSON object holding both
// keys as texts; else "". `contenu_config` is the configuration file's content, absent when
// the file could not be read.
Reglages resoudre_reglages(const std::optional<std::string>& env_url,
                           const std::optional<std::string>& env_jeton,
                           const std::optional<std::string>& contenu_config);

// A bearer token shorter than this (but not empty) is a misconfiguration: no real token is that
// short, and masking one or two letters in every message would mangle them. Such settings do not
// send; the document is saved as a file instead.
inline constexpr std::size_t LONGUEUR_MINIMALE_JETON = 8;
// Why these settings cannot send (French), or nothing. An empty URL is no reason: sending is off.
std::optional<std::string> envoi_impossible(const Reglages& reglages);

// Resolved once, at first use (thread-safe), from the real environment and the configuration
// beside the program; the values never change afterwards.
const Reglages& reglages();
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
    using ErreurEnvoi::ErreurEnvoi;
};

// What an upload with these options trusts: the path of the root-certificate file when it
// loads, or "systeme" for the operating system's store. Touches no network.
std::string magasin_de_confiance(const Delais& delais = {});

// POSTs the one-line JSON body to `url` with the bearer token. Returns when the service answers
// a final status from 200 to 299 (its body is not read). Throws ErreurHttp("HTTP %s %s") for
// another final status, with the first 300 characters of the answer's body (U+FFFD for invalid
// UTF-8); ErreurEnvoi for transport failures and for an address whose scheme is not https,
// refused before anything is sent, as is a token of 1 to 7 characters. Nothing is retried, printed or written to disk. A Ctrl+C of
// the console run (the interruption flag) gives up the upload and leaves by Interruption.
void envoyer_resultat(std::string_view corps_json, const std::string& url, const std::string& jeton,
                      const Delais& delais = {});

}  // namespace releve::envoi
