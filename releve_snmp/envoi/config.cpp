// Where the two sending settings come from: the environment first, then the sending
// configuration delivered beside the programs, then nothing.
#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "commun/plateforme.hpp"
#include "commun/texte.hpp"
#include "envoi/envoi.hpp"

namespace releve::envoi {

namespace {

std::optional<std::string> contenu_config_du_programme() {
    try {
        return plateforme::lire_fichier(plateforme::dossier_du_programme() / FICHIER_CONFIG);
    } catch (const std::exception&) {
        return std::nullopt;  // absent or unreadable: sending is simply not configured by it
    }
}

}  // namespace

Reglages resoudre_reglages(const std::optional<std::string>& env_url,
                           const std::optional<std::string>& env_jeton,
                           const std::optional<std::string>& contenu_config) {
    // The configuration is taken whole or not at all: half a configuration would send a
    // document to a service with a token meant for another, or with none.
    std::optional<Reglages> config;
    if (contenu_config) {
        const auto doc = nlohmann::json::parse(*contenu_config, nullptr, /*allow_exceptions=*/false);
        if (doc.is_object()) {
            const auto url = doc.find(CLE_URL);
            const auto jeton = doc.find(CLE_JETON);
            if (url != doc.end() && jeton != doc.end() && url->is_string() && jeton->is_string())
                config = Reglages{url->get<std::string>(), jeton->get<std::string>()};
        }
    }
    Reglages r;
    r.url_reception = env_url ? *env_url : config ? config->url_reception : std::string();
    r.jeton = env_jeton ? *env_jeton : config ? config->jeton : std::string();
    return r;
}

std::optional<std::string> envoi_impossible(const Reglages& r) {
    const auto longueur = texte::largeur(r.jeton);
    if (r.url_reception.empty() || longueur == 0 || longueur >= LONGUEUR_MINIMALE_JETON) return std::nullopt;
    return "Envoi impossible : le jeton d'accès fait moins de " + std::to_string(LONGUEUR_MINIMALE_JETON) +
           " caractères (configuration d'envoi à corriger).";
}

std::chrono::milliseconds delai_total_envoi() {
    static const std::chrono::milliseconds resolu = [] {
        const auto texte = plateforme::variable_environnement(VARIABLE_DELAI_TOTAL);
        if (!texte || texte->empty()) return std::chrono::milliseconds(DELAI_TOTAL_ENVOI);
        double secondes = 0;
        const auto [fin, ec] = std::from_chars(texte->data(), texte->data() + texte->size(), secondes);
        if (ec != std::errc() || fin != texte->data() + texte->size() || !(secondes > 0) || secondes > 86400)
            return std::chrono::milliseconds(DELAI_TOTAL_ENVOI);
        return std::chrono::milliseconds(static_cast<std::int64_t>(secondes * 1000));
    }();
    return resolu;
}

const Reglages& reglages() {
    // A variable that is present counts, even with an empty value.
    static const Reglages resolus = resoudre_reglages(plateforme::variable_environnement(VARIABLE_URL),
                                                      plateforme::variable_environnement(VARIABLE_JETON),
                                                      contenu_config_du_programme());
    return resolus;
}

}  // namespace releve::envoi
