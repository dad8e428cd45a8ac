#pragma once
// What a user or a file can type, run through the text parsers with the properties that must hold
// whatever the octets: an address, a range, an address file, the sending configuration, a proxy
// setting. Shared by
// the libFuzzer targets and the replay test, so an input kept in a corpus or regression folder is
// checked the same way in every normal build.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "commun/erreurs.hpp"
#include "commun/texte.hpp"
#include "envoi/envoi.hpp"
#include "envoi/proxy.hpp"
#include "modes/ligne_commande.hpp"
#include "reseau/adresses.hpp"
#include "reseau/plage.hpp"

namespace releve::essais {

inline std::string_view comme_texte(std::span<const std::uint8_t> d) {
    return {reinterpret_cast<const char*>(d.data()), d.size()};
}

// A message shown to the user: valid UTF-8, one line, no control character that could cut it
// (NUL) or act on the terminal (ESC, CR, LF), and its reason still at the end.
inline std::string message_sain(const std::string& message, std::string_view fin_attendue = {}) {
    if (!texte::utf8_valide(message)) return "message non UTF-8 : " + texte::utf8_avec_remplacement(message);
    for (const char c : message) {
        const auto o = static_cast<unsigned char>(c);
        if (o < 0x20 || o == 0x7F) return "caractère de contrôle dans le message : " + texte::echappe_controles(message);
    }
    if (!fin_attendue.empty() && !std::string_view(message).ends_with(fin_attendue))
        return "message sans sa raison : " + message;
    return {};
}

inline std::string examiner_adresse(std::span<const std::uint8_t> d) {
    const auto texte = comme_texte(d);
    std::uint32_t valeur = 0;
    try {
        valeur = reseau::analyser_ipv4(texte);
    } catch (const ValeurInvalide& e) {
        if (texte.empty()) return message_sain(e.what());
        return message_sain(e.what(),
                            " n'est pas une adresse IPv4 valide (quatre nombres de 0 à 255 séparés par des points)");
    }
    // Only the one dotted form is accepted: what was read is what is written back.
    if (reseau::texte_ipv4(valeur) != texte) return "forme acceptée non canonique : " + texte::echappe_controles(texte);
    try {
        reseau::verifier_local(texte);
        if (!reseau::est_adresse_locale(valeur)) return "adresse publique acceptée : " + std::string(texte);
    } catch (const ValeurInvalide& e) {
        if (reseau::est_adresse_locale(valeur)) return "adresse locale refusée : " + std::string(texte);
        return message_sain(e.what(), " n'est pas une adresse de réseau local : refusé par sécurité.");
    }
    return {};
}

inline std::string examiner_plage(std::span<const std::uint8_t> d) {
    const auto texte = comme_texte(d);
    reseau::Plage bornes{};
    try {
        bornes = reseau::analyser_plage(texte);
    } catch (const ValeurInvalide& e) {
        return message_sain(e.what());
    }
    if (bornes.derniere < bornes.premiere) return "plage à l'envers acceptée";
    try {
        const auto adresses = reseau::adresses_de_la_plage(texte);
        if (bornes.taille() > reseau::TAILLE_MAXIMALE_PLAGE) return "plage trop grande listée";
        if (adresses.size() != bornes.taille()) return "nombre d'adresses faux";
        for (std::size_t i = 0; i < adresses.size(); ++i) {
            if (reseau::analyser_ipv4(adresses[i]) != bornes.premiere + i) return "adresse listée fausse : " + adresses[i];
        }
    } catch (const ValeurInvalide& e) {
        if (bornes.taille() <= reseau::TAILLE_MAXIMALE_PLAGE) return std::string("plage lue puis refusée : ") + e.what();
        return message_sain(e.what());
    }
    return {};
}

inline std::string examiner_fichier_adresses(std::span<const std::uint8_t> d) {
    const auto texte = comme_texte(d);
    std::vector<std::string> adresses;
    try {
        adresses = modes::adresses_du_texte(texte);
    } catch (const std::runtime_error& e) {
        if (texte::utf8_valide(texte)) return std::string("texte UTF-8 refusé : ") + e.what();
        return message_sain(e.what());
    }
    if (!texte::utf8_valide(texte.starts_with("\xEF\xBB\xBF") ? texte.substr(3) : texte))
        return "texte non UTF-8 accepté";
    for (const auto& a : adresses) {
        if (a.empty() || texte::rogner(a) != a) return "adresse non rognée : " + texte::echappe_controles(a);
        if (a.find_first_of("\r\n") != std::string::npos) return "fin de ligne dans une adresse";
        // The message that refuses a line is what the technician reads: whole and harmless.
        try {
            reseau::analyser_ipv4(a);
            reseau::verifier_local(a);
        } catch (const ValeurInvalide& e) {
            if (auto defaut = message_sain(e.what()); !defaut.empty()) return defaut;
        }
    }
    return {};
}

inline std::string examiner_config_envoi(std::span<const std::uint8_t> d) {
    const std::string contenu(comme_texte(d));
    const auto r = envoi::resoudre_reglages(std::nullopt, std::nullopt, contenu);
    // Each variable replaces its own setting and nothing else.
    const auto seule_url = envoi::resoudre_reglages(std::string("https://e.exemple"), std::nullopt, contenu);
    if (seule_url.url_reception != "https://e.exemple" || seule_url.jeton != r.jeton)
        return "l'environnement ne remplace pas l'URL seule";
    const auto seul_jeton = envoi::resoudre_reglages(std::nullopt, std::string("jeton"), contenu);
    if (seul_jeton.jeton != "jeton" || seul_jeton.url_reception != r.url_reception)
        return "l'environnement ne remplace pas le jeton seul";
    if (!texte::utf8_valide(r.url_reception) || !texte::utf8_valide(r.jeton)) return "réglage non UTF-8";
    if (const auto motif = envoi::envoi_impossible(r)) {
        if (auto defaut = message_sain(*motif); !defaut.empty()) return defaut;
        if (r.url_reception.empty()) return "motif sans envoi configuré";
    }
    return {};
}

// A password no message may show, whole or in part, nor in its escaped form (every octet
// written %xx). Every four characters of either hold one of "!~#%", which no part a message shows
// can hold (a host and a scheme are shown in lower case, from letters, digits and ".-_:[]"; the
// reasons have none): such a window found in a message, in any case, came from the password.
inline constexpr std::string_view MOT_DE_PASSE_TEMOIN = "Zx!Kq~Wj#Yv";
inline constexpr std::string_view MOT_DE_PASSE_TEMOIN_ECHAPPE = "%5A%78%21%4B%71%7E%57%6A%23%59%76";

inline std::string mot_de_passe_montre(std::string_view montre) {
    const auto vu = texte::minuscules(montre);
    for (const auto mdp : {MOT_DE_PASSE_TEMOIN, MOT_DE_PASSE_TEMOIN_ECHAPPE}) {
        const auto m = texte::minuscules(mdp);
        for (std::size_t i = 0; i + 4 <= m.size(); ++i)
            if (vu.find(m.substr(i, 4)) != std::string::npos)
                return "mot de passe montré : " + texte::echappe_controles(montre);
    }
    return {};
}

// The first octet chooses the password's form and the source the setting comes from; in the
// rest, each octet 01 becomes "agent:" and the password, so that the setting is written around
// a password whatever the rest is made of.
inline std::string examiner_proxy(std::span<const std::uint8_t> d) {
    if (d.empty()) return {};
    const unsigned choix = d[0];
    std::string reglage;
    for (const char c : comme_texte(d.subspan(1))) {
        if (c == '\x01') reglage += "agent:" + std::string(choix & 1 ? MOT_DE_PASSE_TEMOIN_ECHAPPE : MOT_DE_PASSE_TEMOIN);
        else reglage.push_back(c);
    }
    envoi::SourcesProxy sources;
    const unsigned source = (choix >> 1) % 5;
    if (source == 0) sources.configuration = reglage;
    if (source == 1) sources.https_proxy = reglage;
    if (source == 2) sources.internet = envoi::ParametresInternet{false, {}, reglage, {}};
    if (source == 3) {
        sources.internet = envoi::ParametresInternet{true, {}, {}, {}};
        sources.script = envoi::ResultatScript{reglage, {}};
    }
    std::optional<envoi::Proxy> proxy;
    try {
        proxy = source == 4 ? envoi::lire_proxy(reglage) : envoi::choisir_proxy("https://r.nubro.fr/api", sources).proxy;
    } catch (const envoi::ErreurEnvoi& e) {
        const std::string message = e.what();
        if (auto defaut = message_sain(message); !defaut.empty()) return defaut;
        if (!message.starts_with("proxy « ") && !message.starts_with("proxy illisible : "))
            return "message d'une autre forme : " + message;
        return mot_de_passe_montre(message);
    }
    if (!proxy) return {};
    const auto nom = proxy->nom();
    if (auto defaut = mot_de_passe_montre(nom); !defaut.empty()) return defaut;
    // The name reads back as the same proxy, credentials aside: what messages call the proxy is
    // the one the upload goes through.
    try {
        const auto relu = envoi::lire_proxy(nom);
        if (relu.hote != proxy->hote || relu.port != proxy->port || !relu.utilisateur.empty())
            return "nom relu autrement : " + texte::echappe_controles(nom);
    } catch (const envoi::ErreurEnvoi& e) {
        return "nom illisible : " + texte::echappe_controles(nom) + " (" + e.what() + ")";
    }
    return {};
}

}  // namespace releve::essais
