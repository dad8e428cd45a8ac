// The data folder of each system, and random identifiers.
#include <array>
#include <cstdint>
#include <random>

#include "commun/plateforme.hpp"

namespace releve::plateforme {

namespace fs = std::filesystem;

std::optional<fs::path> dossier_des_donnees() {
#if defined(_WIN32)
    if (const auto local = variable_environnement("LOCALAPPDATA"); local && !local->empty())
        return chemin_depuis_texte(*local) / "NUBRO";
    if (const auto maison = dossier_personnel()) return *maison / "AppData" / "Local" / "NUBRO";
#elif defined(__APPLE__)
    if (const auto maison = dossier_personnel()) return *maison / "Library" / "Application Support" / "NUBRO";
#else
    // The variable counts only as an absolute path, as its own rules say.
    if (const auto etat = variable_environnement("XDG_STATE_HOME"); etat && !etat->empty()) {
        const auto chemin = chemin_depuis_texte(*etat);
        if (chemin.is_absolute()) return chemin / "nubro";
    }
    if (const auto maison = dossier_personnel()) return *maison / ".local" / "state" / "nubro";
#endif
    return std::nullopt;
}

std::string identifiant_aleatoire() {
    // The system's random source: two runs in the same second on two computers must differ.
    std::random_device source;
    std::array<std::uint8_t, 16> o{};
    for (std::size_t i = 0; i < o.size(); i += 4) {
        const auto n = static_cast<std::uint32_t>(source());
        for (std::size_t j = 0; j < 4; ++j) o[i + j] = static_cast<std::uint8_t>(n >> (8 * j));
    }
    o[6] = static_cast<std::uint8_t>((o[6] & 0x0F) | 0x40);  // version 4
    o[8] = static_cast<std::uint8_t>((o[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char chiffres[] = "0123456789abcdef";
    std::string r;
    for (std::size_t i = 0; i < o.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) r.push_back('-');
        r.push_back(chiffres[o[i] >> 4]);
        r.push_back(chiffres[o[i] & 0xF]);
    }
    return r;
}

}  // namespace releve::plateforme
