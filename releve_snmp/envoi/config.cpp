// Where the two sending settings come from: the environment first, then the sending
// configuration delivered beside the programs, then nothing.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>

#include "commun/plateforme.hpp"
#include "commun/texte.hpp"
#include "envoi/envoi.hpp"

namespace releve::envoi {

namespace {

namespace fs = std::filesystem;

// The file's content, at most one octet more than the limit (enough to know it is too large);
// absent when there is no such file. A file that exists but cannot be read is a problem of its own.
std::optional<std::string> contenu_config_du_programme(std::optional<std::string>& probleme) {
    const auto chemin = plateforme::dossier_du_programme() / FICHIER_CONFIG;
    std::error_code ec;
    const auto etat = fs::status(chemin, ec);
    if (ec || etat.type() == fs::file_type::not_found) return std::nullopt;
    if (etat.type() != fs::file_type::regular) {
        probleme = "ce n'est pas un fichier";
        return std::nullopt;
    }
    std::ifstream f(chemin, std::ios::binary);
    std::string contenu(TAILLE_MAX_CONFIG + 1, '\0');
    f.read(contenu.data(), static_cast<std::streamsize>(contenu.size()));
    if (f.bad() || !f.is_open()) {
        probleme = "fichier illisible";
        return std::nullopt;
    }
    contenu.resize(static_cast<std::size_t>(f.gcount()));
    return contenu;
}

bool utf16(std::string_view octets) {
    // Windows' Notepad saves "Unicode" with a byte-order mark; without one, the zero octets of
    // ASCII letters give it away.
    return octets.starts_with("\xFF\xFE") || octets.starts_with("\xFE\xFF") ||
           octets.find('\0') != std::string_view::npos;
}

std::string cle_texte(const char* cle) { return std::string("la clé ") + cle + " n'est pas un texte"; }

}  // namespace

namespace {

// What the content holds, read once for both the settings and the other keys.
struct Lecture {
    std::optional<Reglages> reglages;  // both keys present as texts
    Complements complements;
};

Lecture lire_contenu(const std::optional<std::string>& contenu_config) {
    Lecture l;
    if (!contenu_config) return l;
    auto& c = l.complements;
    std::string_view contenu = *contenu_config;
    if (contenu.starts_with("\xEF\xBB\xBF")) contenu.remove_prefix(3);
    const bool trop_grand = contenu_config->size() > TAILLE_MAX_CONFIG;
    const auto doc = trop_grand ? nlohmann::json() : nlohmann::json::parse(contenu, nullptr, false);
    if (trop_grand)
        c.probleme = "fichier de plus de " + std::to_string(TAILLE_MAX_CONFIG / 1024) + " Kio";
    else if (utf16(contenu))
        c.probleme = "enregistré en UTF-16 : il doit l'être en UTF-8";
    else if (!texte::utf8_valide(contenu))
        c.probleme = "texte UTF-8 invalide";
    else if (doc.is_discarded())
        c.probleme = "JSON invalide";
    else if (!doc.is_object())
        c.probleme = "ce n'est pas un objet JSON";
    if (c.probleme) return l;
    const auto texte_de = [&](const char* cle) -> std::optional<std::string> {
        const auto v = doc.find(cle);
        if (v == doc.end()) return std::nullopt;
        if (!v->is_string()) {
            if (!c.probleme) c.probleme = cle_texte(cle);
            return std::nullopt;
        }
        return v->get<std::string>();
    };
    const auto url = texte_de(CLE_URL);
    const auto jeton = texte_de(CLE_JETON);
    // The configuration is taken whole or not at all: half a configuration would send a
    // document to a service with a token meant for another, or with none.
    if (url && jeton) l.reglages = Reglages{texte::rogner(*url), *jeton};
    c.proxy = texte_de(CLE_PROXY);
    if (c.proxy) c.proxy = texte::rogner(*c.proxy);
    c.societe = texte_de(CLE_SOCIETE);
    if (const auto p = doc.find(CLE_PLAGES); p != doc.end()) {
        const bool liste =
            p->is_array() && std::all_of(p->begin(), p->end(), [](const auto& e) { return e.is_string(); });
        if (!liste) {
            if (!c.probleme) c.probleme = std::string("la clé ") + CLE_PLAGES + " n'est pas une liste de textes";
        } else {
            for (const auto& e : *p)
                if (auto t = texte::rogner(e.get<std::string>()); !t.empty()) c.plages.push_back(std::move(t));
        }
    }
    return l;
}

Reglages reglages_de(const std::optional<std::string>& env_url, const std::optional<std::string>& env_jeton,
                     const std::optional<Reglages>& config) {
    Reglages r;
    r.url_reception = env_url ? texte::rogner(*env_url) : config ? config->url_reception : std::string();
    r.jeton = env_jeton ? *env_jeton : config ? config->jeton : std::string();
    return r;
}

struct Configuration {
    Reglages reglages;
    Complements complements;
};

const Configuration& configuration() {
    // A variable that is present counts, even with an empty value.
    static const Configuration resolue = [] {
        std::optional<std::string> probleme;
        const auto contenu = contenu_config_du_programme(probleme);
        auto l = lire_contenu(contenu);
        if (probleme) l.complements.probleme = probleme;
        return Configuration{reglages_de(plateforme::variable_environnement(VARIABLE_URL),
                                         plateforme::variable_environnement(VARIABLE_JETON), l.reglages),
                             std::move(l.complements)};
    }();
    return resolue;
}

}  // namespace

Reglages resoudre_reglages(const std::optional<std::string>& env_url,
                           const std::optional<std::string>& env_jeton,
                           const std::optional<std::string>& contenu_config) {
    return reglages_de(env_url, env_jeton, lire_contenu(contenu_config).reglages);
}

Complements resoudre_complements(const std::optional<std::string>& contenu_config) {
    return lire_contenu(contenu_config).complements;
}

std::optional<std::string> envoi_impossible(const Reglages& r) {
    const auto longueur = texte::largeur(r.jeton);
    if (r.url_reception.empty() || longueur == 0 || longueur >= LONGUEUR_MINIMALE_JETON) return std::nullopt;
    return "Envoi impossible : le jeton d'accès fait moins de " + std::to_string(LONGUEUR_MINIMALE_JETON) +
           " caractères (configuration d'envoi à corriger).";
}

std::optional<std::string> configuration_illisible(const Complements& r) {
    if (!r.probleme) return std::nullopt;
    return std::string("La configuration d'envoi ") + FICHIER_CONFIG + " est inutilisable (" + *r.probleme + ").";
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

const Reglages& reglages() { return configuration().reglages; }

const Complements& complements() { return configuration().complements; }

}  // namespace releve::envoi
