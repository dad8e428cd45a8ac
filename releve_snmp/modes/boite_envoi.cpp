/*
 * Keeps upload documents waiting in one folder, each named by its timestamp, and appends run lines
 * to a log kept beside them. en_attente orders the folder's files by the rank parsed from their
 * names. borner drops from that order what is too old or too many. ajouter_au_journal moves the
 * log aside before a line would push it past its cap.
 */
#include "modes/boite_envoi.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "commun/plateforme.hpp"

namespace releve::modes {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PREFIXE = "releve_";
constexpr std::string_view EXTENSION = ".json";
// Matches the "%Y-%m-%d_%H%M%S" layout that instant parses.
constexpr std::size_t LONGUEUR_HORODATAGE = 17;  // 2026-12-14_193005

struct Rang {
    std::string horodatage;
    int n = 1;
    // Compares the timestamp text first, then n. Fixed-width timestamps sort by text in time
    // order, and a plain name (n = 1) comes before its "_2" twin.
    auto operator<=>(const Rang&) const = default;
};

// "releve_<horodatage>[_n].json" -> its place in time; nothing for any other name.
std::optional<Rang> rang(const std::string& nom) {
    if (!nom.starts_with(PREFIXE) || !nom.ends_with(EXTENSION)) return std::nullopt;
    std::string_view milieu(nom);
    milieu = milieu.substr(PREFIXE.size(), milieu.size() - PREFIXE.size() - EXTENSION.size());
    if (milieu.size() < LONGUEUR_HORODATAGE) return std::nullopt;
    Rang r{std::string(milieu.substr(0, LONGUEUR_HORODATAGE)), 1};
    const auto suite = milieu.substr(LONGUEUR_HORODATAGE);
    if (!suite.empty()) {
        // The rest of the name must be "_" followed only by digits. "_2" gives n = 2, while "_" or
        // "_2b" rejects the name.
        if (suite.size() < 2 || suite[0] != '_') return std::nullopt;
        const auto [fin, ec] = std::from_chars(suite.data() + 1, suite.data() + suite.size(), r.n);
        if (ec != std::errc() || fin != suite.data() + suite.size()) return std::nullopt;
    }
    return r;
}

// The local time an horodatage names.
std::optional<std::chrono::system_clock::time_point> instant(const std::string& horodatage) {
    std::tm t{};
    std::istringstream flux(horodatage);
    flux >> std::get_time(&t, "%Y-%m-%d_%H%M%S");
    if (flux.fail()) return std::nullopt;
    // Lets mktime decide whether daylight saving time applied at that local time.
    t.tm_isdst = -1;
    const auto secondes = std::mktime(&t);
    if (secondes == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(secondes);
}

}  // namespace

BoiteEnvoi::BoiteEnvoi(fs::path dossier) : dossier_(std::move(dossier)) {}

fs::path BoiteEnvoi::deposer(std::string_view corps, const std::string& horodatage) {
    plateforme::creer_dossier(dossier_);
    return plateforme::ecrire_fichier_nouveau(dossier_, std::string(PREFIXE) + horodatage, EXTENSION, corps);
}

std::vector<fs::path> BoiteEnvoi::en_attente() const {
    std::vector<std::pair<Rang, fs::path>> trouves;
    std::error_code ec;
    // An iteration error ends the loop with what was found so far, so a missing folder lists
    // nothing.
    for (fs::directory_iterator i(dossier_, ec), fin; !ec && i != fin; i.increment(ec)) {
        if (!i->is_regular_file(ec)) continue;
        if (auto r = rang(plateforme::texte_chemin(i->path().filename()))) trouves.emplace_back(std::move(*r), i->path());
    }
    std::sort(trouves.begin(), trouves.end());
    std::vector<fs::path> r;
    for (auto& [rang_, chemin] : trouves) r.push_back(std::move(chemin));
    return r;
}

std::vector<std::string> BoiteEnvoi::borner(std::chrono::system_clock::time_point maintenant) const {
    auto documents = en_attente();
    std::vector<std::string> retires;
    const auto retirer = [&](const fs::path& p) {
        std::error_code ec;
        if (fs::remove(p, ec)) retires.push_back(plateforme::texte_chemin(p.filename()));
    };
    std::size_t restants = documents.size();
    for (const auto& p : documents) {
        // rang succeeds here because en_attente only listed names it accepted.
        const auto quand = instant(rang(plateforme::texte_chemin(p.filename()))->horodatage);
        // A timestamp that cannot be parsed never counts as too old.
        const bool trop_vieux = quand && maintenant - *quand > AGE_EN_ATTENTE_MAX;
        // Goes oldest first, so the excess falls on the oldest. With 23 recent documents, the
        // first three go (23, 22 and 21 exceed 20) and the rest stay.
        if (trop_vieux || restants > DOCUMENTS_EN_ATTENTE_MAX) {
            retirer(p);
            --restants;
        }
    }
    return retires;
}

void ajouter_au_journal(const fs::path& dossier, std::string_view ligne, std::uintmax_t plafond) {
    plateforme::creer_dossier(dossier);
    const auto journal = dossier / FICHIER_JOURNAL;
    std::error_code ec;
    const auto taille = fs::file_size(journal, ec);
    // The 2 allows for a two-byte line end. An empty log is never moved aside, so one oversized
    // line is still written.
    if (!ec && taille > 0 && taille + ligne.size() + 2 > plafond) {
        fs::rename(journal, dossier / FICHIER_JOURNAL_ANCIEN, ec);
        if (ec) throw std::runtime_error("impossible de renouveler le journal " + plateforme::texte_chemin(journal));
    }
    // Text mode: the platform's line end.
    std::ofstream f(journal, std::ios::app);
    f << ligne << '\n';
    f.flush();
    if (!f) throw std::runtime_error("impossible d'écrire dans le journal " + plateforme::texte_chemin(journal));
}

}  // namespace releve::modes
