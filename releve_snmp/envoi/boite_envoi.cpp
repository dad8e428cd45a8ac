#include "envoi/boite_envoi.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <stdexcept>

#include "commun/plateforme.hpp"
#include "commun/texte.hpp"
#include "envoi/envoi.hpp"

namespace releve::envoi {

namespace fs = std::filesystem;
using Horloge = std::chrono::system_clock;

namespace {

constexpr std::string_view PREFIXE = "releve_";
constexpr std::string_view EXTENSION = ".json";
constexpr std::size_t LONGUEUR_HORODATAGE = 17;  // 2026-12-14_193005

struct Rang {
    std::string horodatage;
    int n = 1;
    auto operator<=>(const Rang&) const = default;
};

// "releve_<horodatage>[_n].json" -> its place among the names; nothing for any other name.
std::optional<Rang> rang(const std::string& nom) {
    if (!nom.starts_with(PREFIXE) || !nom.ends_with(EXTENSION)) return std::nullopt;
    std::string_view milieu(nom);
    milieu = milieu.substr(PREFIXE.size(), milieu.size() - PREFIXE.size() - EXTENSION.size());
    if (milieu.size() < LONGUEUR_HORODATAGE) return std::nullopt;
    Rang r{std::string(milieu.substr(0, LONGUEUR_HORODATAGE)), 1};
    const auto suite = milieu.substr(LONGUEUR_HORODATAGE);
    if (!suite.empty()) {
        if (suite.size() < 2 || suite[0] != '_') return std::nullopt;
        const auto [fin, ec] = std::from_chars(suite.data() + 1, suite.data() + suite.size(), r.n);
        if (ec != std::errc() || fin != suite.data() + suite.size()) return std::nullopt;
    }
    return r;
}

std::string nom_de(const fs::path& p) { return texte::echappe_controles(plateforme::texte_chemin(p.filename())); }

// The modification time of a document no other run has found yet: older than any real run.
// Compared as "before 1981", since FAT keeps local times and rounds them.
fs::file_time_type instant_fichier(std::chrono::sys_seconds t) {
    return std::chrono::time_point_cast<fs::file_time_type::duration>(std::chrono::file_clock::from_sys(t));
}
fs::file_time_type non_vu() {
    return instant_fichier(std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year{1980} / 1 / 2}});
}
bool est_non_vu(fs::file_time_type t) {
    return t < instant_fichier(std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year{1981} / 1 / 1}});
}

struct Attente {
    fs::path chemin;
    Rang rang;
    bool propre = false;
    fs::file_time_type premier_vu;
};

// The waiting documents, each stamped with the first time a run found it: this run's time for
// those no run had found yet and for those found "in the future" (a clock that was ahead).
// Ordered by name, which is the order they were queued in; this run's own document last.
std::vector<Attente> relever(const BoiteEnvoi& boite, const std::optional<fs::path>& propre, Horloge::time_point maintenant,
                             std::vector<std::string>& ignores) {
    const auto vu_maintenant = instant_fichier(std::chrono::time_point_cast<std::chrono::seconds>(maintenant));
    std::vector<Attente> r;
    for (auto& chemin : boite.en_attente(&ignores)) {
        Attente a{chemin, *rang(plateforme::texte_chemin(chemin.filename())), propre && chemin == *propre, {}};
        std::error_code ec;
        a.premier_vu = fs::last_write_time(chemin, ec);
        if (ec) a.premier_vu = vu_maintenant;
        if (!a.propre && (est_non_vu(a.premier_vu) || a.premier_vu > vu_maintenant)) {
            a.premier_vu = vu_maintenant;
            fs::last_write_time(chemin, vu_maintenant, ec);
        }
        r.push_back(std::move(a));
    }
    std::sort(r.begin(), r.end(), [](const Attente& a, const Attente& b) {
        return std::tie(a.propre, a.rang) < std::tie(b.propre, b.rang);
    });
    return r;
}

// Removes a document and makes it so on disk; the problem when it cannot.
std::optional<std::string> retirer(const fs::path& chemin) {
    std::error_code ec;
    fs::remove(chemin, ec);
    if (ec) return "impossible de retirer " + nom_de(chemin) + " de la boîte d'envoi (" + ec.message() + ")";
    plateforme::synchroniser_dossier(chemin.parent_path());
    return std::nullopt;
}

// Moves a refused document into refuses/: written there durably first, then removed here.
std::optional<std::string> mettre_de_cote(const BoiteEnvoi& boite, const fs::path& chemin, const std::string& corps) {
    try {
        plateforme::creer_dossier(boite.dossier_refuses());
        const auto nom = plateforme::texte_chemin(chemin.stem());
        plateforme::ecrire_fichier_nouveau(boite.dossier_refuses(), nom, EXTENSION, corps);
    } catch (const std::exception& e) {
        return "impossible de mettre " + nom_de(chemin) + " de côté (" + texte::echappe_controles(e.what()) + ")";
    }
    return retirer(chemin);
}

}  // namespace

Echec classer_statut(long statut) {
    if (statut >= 400 && statut <= 499 && statut != 401 && statut != 407 && statut != 408 && statut != 429)
        return Echec::definitif;
    return Echec::temporaire;
}

Echec classer_echec(const std::exception& e) {
    if (const auto* http = dynamic_cast<const ErreurHttp*>(&e)) return classer_statut(http->statut());
    return Echec::temporaire;
}

BoiteEnvoi::BoiteEnvoi(fs::path dossier) : dossier_(std::move(dossier)) {}

fs::path BoiteEnvoi::deposer(std::string_view corps, const std::string& horodatage) {
    plateforme::creer_dossier(dossier_);
    const auto chemin = plateforme::ecrire_fichier_nouveau(dossier_, std::string(PREFIXE) + horodatage, EXTENSION, corps);
    // Not found by any other run yet: its age starts when one does (see AGE_EN_ATTENTE_MAX).
    std::error_code ec;
    fs::last_write_time(chemin, non_vu(), ec);
    plateforme::synchroniser_dossier(dossier_);
    return chemin;
}

std::vector<fs::path> BoiteEnvoi::en_attente(std::vector<std::string>* ignores) const {
    std::vector<std::pair<Rang, fs::path>> trouves;
    std::error_code ec;
    for (fs::directory_iterator i(dossier_, ec), fin; !ec && i != fin; i.increment(ec)) {
        auto r = rang(plateforme::texte_chemin(i->path().filename()));
        if (!r) continue;
        // The entry itself, never what a link points to: only our own files are sent.
        std::error_code ec_type;
        if (i->symlink_status(ec_type).type() != fs::file_type::regular) {
            if (ignores) ignores->push_back(nom_de(i->path()));
            continue;
        }
        trouves.emplace_back(std::move(*r), i->path());
    }
    std::sort(trouves.begin(), trouves.end());
    std::vector<fs::path> r;
    for (auto& [rang_, chemin] : trouves) r.push_back(std::move(chemin));
    return r;
}

void vider_boite(const BoiteEnvoi* boite_ou_rien, const DocumentDuPassage& propre, const Envoi& envoyer,
                 Horloge::time_point maintenant, BilanBoite& bilan, std::chrono::milliseconds attente_verrou) {
    using Issue = BilanBoite::Issue;
    // Sends one body and classes the outcome; true when the attempts of this run go on.
    const auto tenter = [&](const std::string& corps, const std::optional<fs::path>& chemin, bool est_propre) {
        try {
            envoyer(corps);
        } catch (const std::exception& e) {
            const auto raison = texte::echappe_controles(e.what());
            if (classer_echec(e) == Echec::temporaire) {
                bilan.panne = raison;
                return false;
            }
            const auto nom = chemin ? nom_de(*chemin) : std::string("le document de ce passage");
            bilan.refuses.push_back(nom + " (" + raison + ")");
            if (est_propre) bilan.propre = Issue::refuse;
            if (chemin) {
                if (auto probleme = mettre_de_cote(*boite_ou_rien, *chemin, corps)) bilan.problemes.push_back(std::move(*probleme));
            }
            return true;
        }
        if (est_propre) bilan.propre = Issue::envoye;
        else ++bilan.anciens_envoyes;
        if (chemin) {
            // Sent but still there: the next run sends it again, and the service keeps it once.
            if (auto probleme = retirer(*chemin)) bilan.problemes.push_back(std::move(*probleme));
        }
        return true;
    };

    std::optional<plateforme::VerrouFichier> verrou;
    if (boite_ou_rien) {
        try {
            plateforme::creer_dossier(boite_ou_rien->dossier());
            verrou.emplace(boite_ou_rien->fichier_verrou(), attente_verrou);
        } catch (const std::exception& e) {
            bilan.problemes.push_back("boîte d'envoi inaccessible (" + texte::echappe_controles(e.what()) + ")");
        }
    }
    if (!verrou || !verrou->tenu()) {
        bilan.occupee = verrou.has_value();
        // The outbox is another run's now; a document that is not in it is nobody else's.
        if (!propre.chemin) tenter(propre.corps, std::nullopt, true);
        return;
    }
    const BoiteEnvoi& boite = *boite_ou_rien;

    auto documents = relever(boite, propre.chemin, maintenant, bilan.ignores);
    // The bounds: the age first, then the number, oldest first; never this run's own document.
    const auto vu_maintenant = instant_fichier(std::chrono::time_point_cast<std::chrono::seconds>(maintenant));
    std::size_t restants = documents.size() + (propre.chemin ? 0 : 1);
    std::vector<Attente> gardes;
    for (auto& d : documents) {
        const bool trop_vieux = vu_maintenant - d.premier_vu > AGE_EN_ATTENTE_MAX;
        if (!d.propre && (trop_vieux || restants > DOCUMENTS_EN_ATTENTE_MAX)) {
            if (auto probleme = retirer(d.chemin)) {
                bilan.problemes.push_back(std::move(*probleme));
            } else {
                bilan.abandonnes.push_back(nom_de(d.chemin));
                --restants;
                continue;
            }
        }
        gardes.push_back(std::move(d));
    }

    std::set<fs::path> traites;
    const auto envoyer_liste = [&](const std::vector<Attente>& liste) {
        for (const auto& d : liste) {
            if (!traites.insert(d.chemin).second) continue;
            std::string corps;
            try {
                corps = d.propre ? propre.corps : plateforme::lire_fichier(d.chemin);
            } catch (const std::exception& e) {
                bilan.problemes.push_back(texte::echappe_controles(e.what()));
                continue;
            }
            if (!tenter(corps, d.chemin, d.propre)) return false;
        }
        return true;
    };
    if (!envoyer_liste(gardes)) return;
    if (!propre.chemin && !tenter(propre.corps, std::nullopt, true)) return;
    // What other runs queued while this one was sending, until nothing new comes.
    for (;;) {
        std::vector<std::string> ignores;
        auto nouveaux = relever(boite, std::nullopt, maintenant, ignores);
        std::erase_if(nouveaux, [&](const Attente& d) { return traites.count(d.chemin) > 0; });
        if (nouveaux.empty() || !envoyer_liste(nouveaux)) return;
    }
}

}  // namespace releve::envoi
