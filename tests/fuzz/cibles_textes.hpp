#pragma once
// What a user or a file can type, run through the text parsers with the properties that must hold
// whatever the octets: an address, a range, an address file, the sending configuration. Shared by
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

}  // namespace releve::essais
