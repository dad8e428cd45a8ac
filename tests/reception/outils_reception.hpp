/*
 * Helpers for the reception service's tests. machine() and document() build JSON bodies shaped
 * like the ones the sending programs upload, and texte() serializes them. poster() sends one body
 * with libcurl, using the headers from entetes_json(), and returns the status, body and
 * lower-cased headers in a Reponse.
 */
#pragma once
// Shared pieces of the reception service's tests: a store in a fresh folder, documents shaped
// like the sending programs', and an HTTP client (libcurl) to talk to a loopback service.
#include <curl/curl.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "outils/simulateur.hpp"
#include "stockage/depot.hpp"

namespace nubro::essais {

using Json = nlohmann::ordered_json;

// A printer as the sending programs write it; each case changes what it needs.
inline Json machine(const std::string& ip, const std::string& serie, std::int64_t total) {
    // The JSON is built as text, so ip and serie must hold no quote or backslash, or parse throws.
    // total goes into brut, compteur_total_standard and totaux.total, with noir_et_blanc fixed at
    // 1000 and couleur the rest: a total of 1005 gives couleur 5.
    return Json::parse(R"({"ip": ")" + ip + R"(", "repond": true, "erreur": null, "non_lu": [], "avertissements": [],
        "version_snmp": "v2c", "brut": {"1.3.6.1.2.1.43.10.2.1.4.1.1": )" + std::to_string(total) + R"(},
        "marque": "Konica Minolta", "est_canon": false, "sys_descr": "KONICA MINOLTA bizhub C250i",
        "sys_object_id": "1.3.6.1.4.1.18334.1.2.1.2.1.1", "nom_reseau": "KMBT", "modele": "bizhub C250i",
        "numero_serie": ")" + serie + R"(", "compteur_total_standard": )" + std::to_string(total) + R"(,
        "encres": [{"index": "1.1", "description": "Black Toner", "couleur": "noir", "niveau": 40,
                    "capacite": 100, "pourcent": 40, "note": null}],
        "bacs_recuperateurs": [], "autres_consommables": [],
        "compteurs_constructeur": {"constructeur": "Konica Minolta", "lignes": [],
            "totaux": {"total": )" + std::to_string(total) + R"(, "noir_et_blanc": 1000, "couleur": )" +
                      std::to_string(total - 1000) + R"(, "grand_format_noir_et_blanc": null,
                       "grand_format_couleur": null},
            "controle": {"compteur_total": null, "noir_et_blanc_plus_couleur": null, "egal": null, "ecart": null}},
        "resume_texte": "Modèle : bizhub C250i\n"})");
}

// Every field except identifiant and machines is fixed, so identifiant is what tells two documents
// apart.
inline Json document(const std::string& identifiant, std::vector<Json> machines) {
    Json d;
    d["date"] = "2026-12-14_193005";
    d["societe"] = "Atelier Dupont";
    d["pc"] = "POSTE-1";
    d["systeme"] = "Linux";
    d["plage"] = "127.0.66.30-127.0.66.33";
    d["version_programme"] = "0.3";
    d["identifiant"] = identifiant;
    d["machines"] = std::move(machines);
    return d;
}

// Compact output (indent -1) with ensure_ascii false keeps accented text as UTF-8; the replace
// handler substitutes invalid UTF-8 instead of throwing.
inline std::string texte(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

struct Reponse {
    long statut = 0;          // 0: no answer (connection cut)
    std::string corps;
    std::map<std::string, std::string> entetes;   // names in lower case
};

// One POST with libcurl; `ca` for https.
inline Reponse poster(const std::string& url, const std::string& corps, const std::vector<std::string>& entetes,
                      const std::string& ca = {}) {
    Reponse r;
    CURL* c = curl_easy_init();
    curl_slist* liste = nullptr;
    for (const auto& e : entetes) liste = curl_slist_append(liste, e.c_str());
    // An empty "Expect:" header stops libcurl from sending Expect: 100-continue and waiting on the
    // server before a large body.
    liste = curl_slist_append(liste, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // CURLOPT_POSTFIELDS does not copy the data, so corps must outlive curl_easy_perform; it does,
    // as the caller's argument.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, corps.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corps.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, liste);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when several
    // threads post at once; NOPROXY "*" ignores proxy variables so the loopback service is reached
    // directly.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    // The unary + turns each captureless lambda into a plain function pointer, the type that
    // curl_easy_setopt's variadic argument needs.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t t, size_t n, void* s) {
        static_cast<std::string*>(s)->append(p, t * n);
        return t * n;
    });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.corps);
    // Called once per header line: the status line and the closing blank line have no ':' and are
    // skipped, and a name seen twice keeps its last value.
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, +[](char* p, size_t t, size_t n, void* s) {
        std::string l(p, t * n);
        const auto i = l.find(':');
        if (i != std::string::npos) {
            std::string nom = l.substr(0, i);
            for (auto& ch : nom) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            auto v = l.substr(i + 1);
            while (!v.empty() && (v.front() == ' ')) v.erase(0, 1);
            while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
            (*static_cast<std::map<std::string, std::string>*>(s))[nom] = v;
        }
        return t * n;
    });
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.entetes);
    // On any transfer error the code is not read and statut stays 0, which marks a cut connection.
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.statut);
    curl_slist_free_all(liste);
    curl_easy_cleanup(c);
    return r;
}

inline std::vector<std::string> entetes_json(const std::string& jeton) {
    return {"Authorization: Bearer " + jeton, "Content-Type: application/json; charset=utf-8"};
}

}  // namespace nubro::essais
