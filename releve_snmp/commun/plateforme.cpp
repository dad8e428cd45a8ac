// The platform services that read the same on every system; the rest is in plateforme_posix.cpp
// or plateforme_windows.cpp, whichever CMake builds.
#include "commun/plateforme.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "commun/erreurs.hpp"
#include "commun/plateforme_interne.hpp"

namespace releve::plateforme {

namespace fs = std::filesystem;

// u8string gives UTF-8 whatever the platform's narrow encoding; its char8_t octets are copied into
// a plain std::string.
std::string texte_chemin(const fs::path& chemin) {
    const auto u8 = chemin.u8string();
    return std::string(u8.begin(), u8.end());
}

// The inverse of texte_chemin: a path built from char8_t reads the text as UTF-8 on every
// platform.
fs::path chemin_depuis_texte(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

void creer_dossier(const fs::path& dossier) {
    std::error_code ec;
    // A folder that already exists is no error; any failure is thrown with the system's message.
    fs::create_directories(dossier, ec);
    if (ec) throw Erreur("impossible de créer le dossier « " + texte_chemin(dossier) + " » : " + ec.message());
}

std::string lire_fichier(const fs::path& chemin) {
    // Binary mode: no line-end conversion, the octets as stored.
    std::ifstream f(chemin, std::ios::binary);
    if (!f) throw std::runtime_error("impossible d'ouvrir le fichier " + texte_chemin(chemin));
    std::ostringstream tout;
    tout << f.rdbuf();
    if (f.bad()) throw std::runtime_error("impossible de lire le fichier " + texte_chemin(chemin));
    return tout.str();
}

std::string lire_debut_fichier(const fs::path& chemin, std::size_t au_plus) {
    std::ifstream f(chemin, std::ios::binary);
    if (!f) throw std::runtime_error("impossible d'ouvrir le fichier " + texte_chemin(chemin));
    std::string octets;
    char morceau[65536];
    // At most 64 KiB per read: with au_plus 100000 the reads take 65536 then 34464 octets; a short
    // read at the end of the file stops the loop.
    while (octets.size() < au_plus && f) {
        f.read(morceau, static_cast<std::streamsize>(std::min<std::size_t>(sizeof morceau, au_plus - octets.size())));
        octets.append(morceau, static_cast<std::size_t>(f.gcount()));
    }
    // Reaching the end early only sets eof and fail, so a file shorter than au_plus is returned as
    // it is; only bad() is an error.
    if (f.bad()) throw std::runtime_error("impossible de lire le fichier " + texte_chemin(chemin));
    return octets;
}

std::string horodatage_maintenant() {
    const std::tm local = detail::heure_locale(std::time(nullptr));
    char tampon[32];
    // Seventeen characters with a four-digit year, and no colon, so it fits a file name.
    std::strftime(tampon, sizeof tampon, "%Y-%m-%d_%H%M%S", &local);
    return tampon;
}

std::string date_heure_maintenant() {
    const std::tm local = detail::heure_locale(std::time(nullptr));
    char tampon[32];
    std::strftime(tampon, sizeof tampon, "%Y-%m-%d %H:%M:%S", &local);
    return tampon;
}

std::string identifiant_aleatoire() {
    // The system's random source: two runs in the same second on two computers must differ.
    std::random_device source;
    std::array<std::uint8_t, 16> o{};
    // Four 32-bit draws fill the 16 octets, low octet first.
    for (std::size_t i = 0; i < o.size(); i += 4) {
        const auto n = static_cast<std::uint32_t>(source());
        for (std::size_t j = 0; j < 4; ++j) o[i + j] = static_cast<std::uint8_t>(n >> (8 * j));
    }
    o[6] = static_cast<std::uint8_t>((o[6] & 0x0F) | 0x40);  // version 4
    o[8] = static_cast<std::uint8_t>((o[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char chiffres[] = "0123456789abcdef";
    std::string r;
    for (std::size_t i = 0; i < o.size(); ++i) {
        // Hyphens before octets 4, 6, 8 and 10 give the 8-4-4-4-12 form, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) r.push_back('-');
        r.push_back(chiffres[o[i] >> 4]);
        r.push_back(chiffres[o[i] & 0xF]);
    }
    return r;
}

void detail::refuser_fichier_prive(const std::filesystem::path& chemin, RefusFichierPrive refus,
                                   std::string_view remede) {
    const std::string nom = "le fichier de réglages « " + texte_chemin(chemin) + " »";
    // Each refusal has its own message; Ouvert, and any value not listed, reaches the last throw.
    switch (refus) {
        case RefusFichierPrive::Lien: throw ValeurInvalide(nom + " est un lien : fichier ordinaire attendu");
        case RefusFichierPrive::PasOrdinaire: throw ValeurInvalide(nom + " n'est pas un fichier ordinaire");
        case RefusFichierPrive::AutreProprietaire:
            throw ValeurInvalide(nom + " appartient à un autre utilisateur : refusé");
        case RefusFichierPrive::Ouvert: break;
    }
    // remede goes inside the parentheses, telling how to restrict the file to its owner.
    throw ValeurInvalide(nom + " est accessible à d'autres utilisateurs : refusé (" + std::string(remede) +
                         " pour le réserver à son propriétaire)");
}

}  // namespace releve::plateforme
