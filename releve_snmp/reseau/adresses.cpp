#include "reseau/adresses.hpp"

#include <array>

#include "commun/erreurs.hpp"
#include "commun/texte.hpp"

namespace releve::reseau {
namespace {

// The typed text goes into the message: valid UTF-8 and on one line whatever was typed (a NUL
// would cut the message short, an escape sequence would act on the terminal), and whole unless
// it is far longer than any address (a line of an address file that is one long line).
constexpr std::size_t LONGUEUR_MONTREE = 64;
std::string pour_message(std::string_view texte) { return texte::extrait(texte, LONGUEUR_MONTREE); }

[[noreturn]] void refuser_adresse(std::string_view texte) {
    if (texte.empty())
        throw ValeurInvalide("adresse IPv4 vide (quatre nombres de 0 à 255 séparés par des points attendus)");
    throw ValeurInvalide(pour_message(texte) +
                         " n'est pas une adresse IPv4 valide (quatre nombres de 0 à 255 séparés par des points)");
}

constexpr std::uint32_t adresse(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

struct Bloc {
    std::uint32_t reseau;
    int longueur;
    bool joignable;  // reachable from the Internet: refused
};

constexpr bool contient(const Bloc& bloc, std::uint32_t a) {
    const std::uint32_t masque = bloc.longueur == 0 ? 0 : ~std::uint32_t{0} << (32 - bloc.longueur);
    return (a & masque) == bloc.reseau;
}

// IANA IPv4 Special-Purpose Address Registry: every block whose "Globally Reachable" column
// is False, which covers the private blocks, loopback and link-local. 192.0.0.0/24 holds two
// entries marked True (PCP and TURN anycast); they are listed so that they stay refused.
// The longest block that holds an address decides; an address in no block is refused.
constexpr std::array BLOCS{
    Bloc{adresse(0, 0, 0, 0), 8, false},          // "this network"
    Bloc{adresse(10, 0, 0, 0), 8, false},         // private use
    Bloc{adresse(100, 64, 0, 0), 10, false},      // shared address space
    Bloc{adresse(127, 0, 0, 0), 8, false},        // loopback
    Bloc{adresse(169, 254, 0, 0), 16, false},     // link local
    Bloc{adresse(172, 16, 0, 0), 12, false},      // private use
    Bloc{adresse(192, 0, 0, 0), 24, false},       // IETF protocol assignments
    Bloc{adresse(192, 0, 0, 9), 32, true},        //   port control protocol anycast
    Bloc{adresse(192, 0, 0, 10), 32, true},       //   traversal using relays around NAT anycast
    Bloc{adresse(192, 0, 2, 0), 24, false},       // documentation (TEST-NET-1)
    Bloc{adresse(192, 168, 0, 0), 16, false},     // private use
    Bloc{adresse(198, 18, 0, 0), 15, false},      // benchmarking
    Bloc{adresse(198, 51, 100, 0), 24, false},    // documentation (TEST-NET-2)
    Bloc{adresse(203, 0, 113, 0), 24, false},     // documentation (TEST-NET-3)
    Bloc{adresse(240, 0, 0, 0), 4, false},        // reserved
    Bloc{adresse(255, 255, 255, 255), 32, false}, // limited broadcast
};

}  // namespace

std::uint32_t analyser_ipv4(std::string_view texte) {
    std::uint32_t resultat = 0;
    std::size_t i = 0;
    for (int partie = 0; partie < 4; ++partie) {
        if (partie > 0) {
            if (i >= texte.size() || texte[i] != '.') refuser_adresse(texte);
            ++i;
        }
        const std::size_t debut = i;
        std::uint32_t nombre = 0;
        while (i < texte.size() && texte[i] >= '0' && texte[i] <= '9' && i - debut < 3) {
            nombre = nombre * 10 + static_cast<std::uint32_t>(texte[i] - '0');
            ++i;
        }
        const std::size_t chiffres = i - debut;
        if (chiffres == 0 || nombre > 255 || (chiffres > 1 && texte[debut] == '0')) refuser_adresse(texte);
        resultat = (resultat << 8) | nombre;
    }
    // A fourth digit, a fifth number or any trailing character lands here.
    if (i != texte.size()) refuser_adresse(texte);
    return resultat;
}

std::string texte_ipv4(std::uint32_t a) {
    return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' + std::to_string((a >> 8) & 0xFF) +
           '.' + std::to_string(a & 0xFF);
}

bool est_adresse_locale(std::uint32_t a) {
    const Bloc* meilleur = nullptr;
    for (const auto& bloc : BLOCS)
        if (contient(bloc, a) && (meilleur == nullptr || bloc.longueur > meilleur->longueur)) meilleur = &bloc;
    return meilleur != nullptr && !meilleur->joignable;
}

bool est_bouclage(std::uint32_t a) { return (a >> 24) == 127; }

void verifier_local(std::string_view texte) {
    if (!est_adresse_locale(analyser_ipv4(texte)))
        throw ValeurInvalide(pour_message(texte) + " n'est pas une adresse de réseau local : refusé par sécurité.");
}

}  // namespace releve::reseau
