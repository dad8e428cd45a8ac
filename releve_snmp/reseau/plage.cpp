/*
 * Parses range texts into first and last IPv4 addresses, caps their size, lists them as dotted
 * texts, and guesses this machine's /24 network. analyser_plage relies on longueur_du_masque,
 * which refuses bad masks through refuser_masque. adresses_de_la_plage chains parsing, the size
 * check and listing. plage_locale goes through the replaceable PLAGE_LOCALE hook, whose default
 * chains adresse_locale and plage_de_l_adresse.
 */
#include "reseau/plage.hpp"

#include <bit>

#include "commun/asio_autonome.hpp"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/host_name.hpp>
#include <asio/ip/udp.hpp>

#include "commun/erreurs.hpp"
#include "commun/socket_udp.hpp"
#include "commun/texte.hpp"
#include "reseau/adresses.hpp"

namespace releve::reseau {
namespace {

constexpr const char* FORMES_DE_MASQUE =
    "(longueur de préfixe de 0 à 32, ou masque pointé comme 255.255.255.0 ou 0.0.0.255)";

// Every malformed mask ends here, with a message that shows the accepted forms and escapes any
// control characters of the text.
[[noreturn]] void refuser_masque(std::string_view masque) {
    if (masque.empty()) throw ValeurInvalide(std::string("masque absent après « / » ") + FORMES_DE_MASQUE);
    throw ValeurInvalide(texte::echappe_controles(masque) + " n'est pas un masque valide " + FORMES_DE_MASQUE);
}

// Prefix length of a mask text: ASCII digits worth 0 to 32, or a dotted netmask (ones then
// zeros) or host mask (zeros then ones). All ones and all zeros read as netmasks.
int longueur_du_masque(std::string_view masque) {
    if (masque.empty()) refuser_masque(masque);
    bool chiffres = true;
    for (char c : masque) chiffres = chiffres && c >= '0' && c <= '9';
    if (chiffres) {
        unsigned valeur = 0;
        for (char c : masque) {
            valeur = valeur * 10 + static_cast<unsigned>(c - '0');
            // Checked after each digit, so the value stays below 330 and cannot overflow: "0032"
            // gives 32, and "033" is refused at its third digit.
            if (valeur > 32) refuser_masque(masque);
        }
        return static_cast<int>(valeur);
    }
    std::uint32_t bits;
    try {
        bits = analyser_ipv4(masque);
    } catch (const ValeurInvalide&) {
        refuser_masque(masque);
    }
    const auto uns_puis_zeros = [](std::uint32_t m) { return (~m & (~m + 1)) == 0; };  // ~m is 0...01...1
    if (uns_puis_zeros(bits)) return std::popcount(bits);
    if (uns_puis_zeros(~bits)) return std::popcount(~bits);
    refuser_masque(masque);
}

}  // namespace

Plage analyser_plage(std::string_view texte) {
    // A dash anywhere selects the dash form, so a slash after it reaches analyser_ipv4 as part of
    // the second side.
    if (const auto tiret = texte.find('-'); tiret != std::string_view::npos) {
        const std::uint32_t a = analyser_ipv4(texte::rogner(texte.substr(0, tiret)));
        const std::uint32_t b = analyser_ipv4(texte::rogner(texte.substr(tiret + 1)));
        if (b < a) throw ValeurInvalide("la fin de la plage est avant le début");
        return {a, b};
    }
    const auto barre = texte.find('/');
    const std::uint32_t a = analyser_ipv4(texte.substr(0, barre));
    const int longueur = barre == std::string_view::npos ? 32 : longueur_du_masque(texte.substr(barre + 1));
    // Length 0 is handled on its own because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t masque = longueur == 0 ? 0 : ~std::uint32_t{0} << (32 - longueur);
    const std::uint32_t reseau = a & masque;
    const std::uint32_t diffusion = reseau | ~masque;
    if (longueur <= 30) return {reseau + 1, diffusion - 1};
    return {reseau, diffusion};
}

void verifier_taille(const Plage& plage) {
    if (plage.taille() > TAILLE_MAXIMALE_PLAGE)
        throw ValeurInvalide("plage trop grande (" + std::to_string(plage.taille()) + " adresses, maximum 4096).");
}

std::vector<std::string> adresses_de_la_plage(std::string_view texte) {
    const Plage plage = analyser_plage(texte);
    verifier_taille(plage);
    std::vector<std::string> adresses;
    adresses.reserve(static_cast<std::size_t>(plage.taille()));
    // Counted loop: derniere may be 255.255.255.255, where a "<=" on 32 bits never ends.
    for (std::uint64_t i = 0; i < plage.taille(); ++i)
        adresses.push_back(texte_ipv4(static_cast<std::uint32_t>(plage.premiere + i)));
    return adresses;
}

std::optional<std::string> adresse_locale() {
    asio::io_context contexte;
    {
        std::error_code erreur;
        auto socket = plateforme::ouvrir_socket_udp(contexte, {}, erreur);
        if (!erreur) {
            // Only picks the route and the source address: no datagram leaves.
            socket.connect({asio::ip::make_address_v4("10.255.255.255"), 1}, erreur);
            asio::ip::udp::endpoint locale;
            if (!erreur) locale = socket.local_endpoint(erreur);
            std::error_code fermeture;
            socket.close(fermeture);
            // An unbound source (0.0.0.0) names no network: fall back like a failure.
            if (!erreur && !locale.address().is_unspecified()) return locale.address().to_string();
        }
    }
    std::error_code erreur;
    // Fallback when no usable source address came out of the socket: the first IPv4 result for the
    // host name.
    const std::string nom = asio::ip::host_name(erreur);
    if (erreur || nom.empty()) return std::nullopt;
    asio::ip::udp::resolver resolveur(contexte);
    const auto resultats = resolveur.resolve(asio::ip::udp::v4(), nom, "", erreur);
    if (erreur) return std::nullopt;
    for (const auto& r : resultats)
        if (r.endpoint().address().is_v4()) return r.endpoint().address().to_string();
    return std::nullopt;
}

std::optional<std::string> plage_de_l_adresse(std::string_view adresse) {
    std::uint32_t a;
    try {
        a = analyser_ipv4(adresse);
    } catch (const ValeurInvalide&) {
        return std::nullopt;
    }
    if (!est_adresse_locale(a) || est_bouclage(a)) return std::nullopt;
    return texte_ipv4(a & 0xFFFFFF00u) + "/24";
}

// Absent when neither the route nor the host name gives an address, or when that address is not
// local.
Crochet<std::optional<std::string>()> PLAGE_LOCALE{[]() -> std::optional<std::string> {
    const auto adresse = adresse_locale();
    if (!adresse) return std::nullopt;
    return plage_de_l_adresse(*adresse);
}};

std::optional<std::string> plage_locale() { return PLAGE_LOCALE(); }

}  // namespace releve::reseau
