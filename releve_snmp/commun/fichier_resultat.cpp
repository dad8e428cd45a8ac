#include "commun/fichier_resultat.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "commun/fichier_resultat_systeme.hpp"
#include "commun/plateforme.hpp"

namespace releve::plateforme {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// Held by every open writer and by ecrire_fichier_nouveau; retenir_ecritures keeps it for good.
// Recursive: a run may write its discovery list while its raw result file is open.
std::recursive_timed_mutex& verrou_ecritures() {
    static std::recursive_timed_mutex verrou;
    return verrou;
}

// Pieces handed to the system at once; what waits in memory stays below this.
constexpr std::size_t TAILLE_TAMPON = 1 << 20;
// Enough for every run of one second on one computer; past it something is wrong with the folder.
constexpr int ESSAIS_DE_NOMS = 1000;

std::string suffixe_aleatoire() {
    static constexpr char chiffres[] = "0123456789abcdef";
    thread_local std::mt19937_64 generateur{std::random_device{}()};
    std::string r;
    auto n = generateur();
    for (int i = 0; i < 12; ++i, n >>= 4) r.push_back(chiffres[n & 0xF]);
    return r;
}

// Candidate names: base.ext, base_2.ext, base_3.ext...
fs::path candidat(const fs::path& dossier, std::string_view base, std::string_view extension, int n) {
    std::string nom(base);
    // Appended piece by piece: GCC 12 at -O3 warns falsely on "_" + std::string (-Wrestrict).
    if (n > 1) nom.append("_").append(std::to_string(n));
    nom += extension;
    return dossier / chemin_depuis_texte(nom);
}

// The temporary files of our own result files, and nothing else: a Desktop holds other
// programs' files.
bool temporaire_de_resultat(const std::string& nom) {
    static const std::regex forme(
        R"(\.(releve|NUBRO_releve|decouverte)_\d{4}-\d{2}-\d{2}_\d{6}\.[0-9a-f]{12}\.tmp)");
    return std::regex_match(nom, forme);
}

// A run killed while it wrote (power cut, kill -9) leaves its temporary file; one a day old
// belongs to no run still going.
void retirer_temporaires_perimes(const fs::path& dossier) {
    std::error_code ec;
    const auto limite = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::directory_iterator it(dossier, ec), fin;
    for (; !ec && it != fin; it.increment(ec)) {
        std::error_code ignore;
        if (!it->is_regular_file(ignore) || !temporaire_de_resultat(texte_chemin(it->path().filename()))) continue;
        const auto date = it->last_write_time(ignore);
        if (!ignore && date < limite) fs::remove(it->path(), ignore);
    }
}

struct EchecEcriture {};


}  // namespace

struct FichierResultat::Etat {
    std::vector<DossierDeSortie> dossiers;
    std::string base, extension;
    std::unique_lock<std::recursive_timed_mutex> verrou{verrou_ecritures()};

    std::size_t courant = 0;          // index of the folder in use
    Poignee poignee = AUCUNE;
    fs::path temporaire;
    std::uint64_t ecrits = 0;         // octets in the temporary file
    std::string tampon;               // octets not written yet
    std::exception_ptr premier_echec;
    std::vector<fs::path> refuses;
    bool termine = false;

    [[noreturn]] void echec_ecriture() const {
        throw std::runtime_error("impossible d'écrire le fichier " +
                                 texte_chemin(candidat(dossiers[courant].chemin, base, extension, 1)));
    }

    void noter_echec() {
        if (!premier_echec) premier_echec = std::current_exception();
    }

    // The temporary file in folder i, empty. False (the failure noted) when the folder does not
    // take it.
    bool ouvrir(std::size_t i) {
        courant = i;
        const auto& d = dossiers[i];
        try {
            if (d.a_creer) creer_dossier(d.chemin);
            retirer_temporaires_perimes(d.chemin);
            std::string nom(".");
            nom.append(base).append(".").append(suffixe_aleatoire()).append(".tmp");
            temporaire = d.chemin / chemin_depuis_texte(nom);
            poignee = creer_exclusif(temporaire);
            if (poignee == AUCUNE) echec_ecriture();
            return true;
        } catch (const std::exception&) {
            noter_echec();
            return false;
        }
    }

    void abandonner_temporaire() {
        if (poignee != AUCUNE) fermer(poignee);
        poignee = AUCUNE;
        supprimer(temporaire);
    }

    // Writes `n` octets from `octets` at the end of the temporary file; false on failure.
    bool ecrire(const char* octets, std::size_t n) {
        while (n > 0) {
            const auto e = ecrire_morceau(poignee, octets, n);
            if (e == 0) return false;
            octets += e;
            n -= e;
            ecrits += e;
        }
        return true;
    }

    // The file goes on in the next folder that takes it, with everything written so far.
    void changer_de_dossier() {
        try {
            echec_ecriture();
        } catch (const std::exception&) {
            noter_echec();
        }
        const Poignee ancienne = poignee;
        const fs::path ancien_temporaire = temporaire;
        const std::uint64_t a_copier = ecrits;
        const std::size_t ancien = courant;
        for (std::size_t i = ancien + 1; i < dossiers.size(); ++i) {
            if (!ouvrir(i)) continue;
            ecrits = 0;
            std::string morceau(std::min<std::uint64_t>(a_copier, TAILLE_TAMPON), '\0');
            bool copie = true;
            while (copie && ecrits < a_copier) {
                const auto lus = lire_a(ancienne, ecrits, morceau.data(),
                                        static_cast<std::size_t>(std::min<std::uint64_t>(morceau.size(), a_copier - ecrits)));
                copie = lus > 0 && ecrire(morceau.data(), lus);
            }
            if (copie) {
                fermer(ancienne);
                supprimer(ancien_temporaire);
                for (std::size_t k = ancien; k < i; ++k) refuses.push_back(dossiers[k].chemin);
                return;
            }
            abandonner_temporaire();
        }
        // Nowhere to go: the first failure tells the user what was meant.
        courant = ancien;
        poignee = ancienne;
        temporaire = ancien_temporaire;
        ecrits = a_copier;
        std::rethrow_exception(premier_echec);
    }

    void vider_tampon() {
        std::size_t fait = 0;
        while (fait < tampon.size()) {
            const auto e = ecrire_morceau(poignee, tampon.data() + fait, tampon.size() - fait);
            if (e == 0) {
                tampon.erase(0, fait);
                fait = 0;
                changer_de_dossier();
                continue;
            }
            fait += e;
            ecrits += e;
        }
        tampon.clear();
    }

    // The final name in the current folder; nullopt when the folder fails at this last step.
    std::optional<fs::path> nommer() {
        const auto& dossier = dossiers[courant].chemin;
        if (!synchroniser(poignee)) return std::nullopt;
        return nommer_sans_remplacer(
            poignee, temporaire, [&](int n) { return candidat(dossier, base, extension, n); }, ESSAIS_DE_NOMS);
    }
};

std::vector<DossierDeSortie> dossiers_sans_doublons(const std::vector<DossierDeSortie>& dossiers) {
    std::vector<DossierDeSortie> r;
    for (const auto& d : dossiers)
        if (std::none_of(r.begin(), r.end(), [&d](const auto& deja) { return deja.chemin == d.chemin; })) r.push_back(d);
    return r;
}

void essayer_dossier(const DossierDeSortie& dossier, const std::string& base, const std::string& extension) {
    FichierResultat essai({dossier}, base, extension, /*repli_a_l_ouverture=*/false);
}

FichierResultat::FichierResultat(std::vector<DossierDeSortie> dossiers, std::string base, std::string extension,
                                 bool repli_a_l_ouverture)
    : etat_(std::make_unique<Etat>()) {
    auto& e = *etat_;
    e.dossiers = std::move(dossiers);
    e.base = std::move(base);
    e.extension = std::move(extension);
    if (e.dossiers.empty()) throw std::logic_error("aucun dossier pour le fichier " + e.base);
    const std::size_t essais = repli_a_l_ouverture ? e.dossiers.size() : 1;
    for (std::size_t i = 0; i < essais; ++i) {
        if (e.ouvrir(i)) {
            for (std::size_t j = 0; j < i; ++j) e.refuses.push_back(e.dossiers[j].chemin);
            return;
        }
    }
    std::rethrow_exception(e.premier_echec);
}

FichierResultat::~FichierResultat() {
    if (etat_ && !etat_->termine && etat_->poignee != AUCUNE) etat_->abandonner_temporaire();
}

void FichierResultat::ajouter(std::string_view texte) {
    auto& e = *etat_;
    ajouter_texte(e.tampon, texte);
    if (e.tampon.size() >= TAILLE_TAMPON) e.vider_tampon();
}

fs::path FichierResultat::terminer() {
    auto& e = *etat_;
    for (;;) {
        e.vider_tampon();
        if (auto chemin = e.nommer()) {
            e.termine = true;
            e.verrou.unlock();
            return *chemin;
        }
        e.changer_de_dossier();
    }
}

const std::vector<fs::path>& FichierResultat::dossiers_refuses() const { return etat_->refuses; }

// ---------------------------------------------------------------------------------------------

std::optional<fs::path> dossier_temporaire() {
    std::error_code ec;
    auto d = fs::temp_directory_path(ec);
    if (ec || d.empty()) return std::nullopt;
    return d;
}

bool retenir_ecritures(std::chrono::milliseconds limite) { return verrou_ecritures().try_lock_for(limite); }

void remplacer_fichier(const fs::path& chemin, std::string_view octets) {
    const auto echec = [&] { return std::runtime_error("impossible d'écrire le fichier " + texte_chemin(chemin)); };
    std::string nom(".");
    nom.append(texte_chemin(chemin.filename())).append(".").append(suffixe_aleatoire()).append(".tmp");
    const auto temporaire = chemin.parent_path() / chemin_depuis_texte(nom);
    // An exclusive creation: a link planted under the temporary name is not followed either.
    Poignee poignee = creer_exclusif(temporaire);
    if (poignee == AUCUNE) throw echec();
    bool ecrit = true;
    for (std::size_t fait = 0; ecrit && fait < octets.size();) {
        const auto e = ecrire_morceau(poignee, octets.data() + fait, octets.size() - fait);
        ecrit = e > 0;
        fait += e;
    }
    ecrit = ecrit && synchroniser(poignee);
    ecrit = fermer(poignee) && ecrit;
    if (!ecrit || !remplacer_par(temporaire, chemin)) {
        supprimer(temporaire);
        throw echec();
    }
}

fs::path ecrire_fichier_nouveau(const fs::path& dossier, std::string_view base, std::string_view extension,
                                std::string_view contenu) {
    FichierResultat fichier({{dossier, false}}, std::string(base), std::string(extension));
    fichier.ajouter(contenu);
    return fichier.terminer();
}

}  // namespace releve::plateforme
