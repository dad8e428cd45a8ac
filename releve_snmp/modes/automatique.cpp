#include "modes/automatique.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>
#include <vector>

#include "commun/console.hpp"
#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "commun/plateforme.hpp"
#include "commun/texte.hpp"
#include "envoi/envoi.hpp"
#include "modes/boite_envoi.hpp"
#include "modes/client.hpp"
#include "modes/detail.hpp"
#include "modes/lectures_simultanees.hpp"
#include "reseau/decouverte.hpp"
#include "reseau/plage.hpp"

namespace releve::modes {

namespace fs = std::filesystem;

namespace {

// What the run's log line says.
struct Bilan {
    int statut = AUTO_ECHEC;
    std::size_t trouves = 0, lus = 0, copieurs = 0;
    std::string issue;
    std::size_t anciens_envoyes = 0;
    std::vector<std::string> abandonnes;
    std::string erreur;
};

std::string date_du_journal() {
    const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char tampon[32];
    std::strftime(tampon, sizeof tampon, "%Y-%m-%d %H:%M:%S", &local);
    return tampon;
}

std::string ligne_du_journal(const Bilan& b) {
    std::string l = date_du_journal() + " | statut " + std::to_string(b.statut) + " | " + std::to_string(b.trouves) +
                    " équipement(s) trouvé(s), " + std::to_string(b.lus) + " lu(s), " + std::to_string(b.copieurs) +
                    " copieur(s) | " + b.issue;
    if (b.anciens_envoyes > 0) l += " ; " + std::to_string(b.anciens_envoyes) + " document(s) en attente envoyé(s)";
    if (!b.abandonnes.empty()) {
        l += " ; abandonné(s) (limite de la boîte d'envoi) :";
        for (const auto& n : b.abandonnes) l += " " + n;
    }
    if (!b.erreur.empty()) l += " | erreur : " + b.erreur;
    // Messages carry texts from outside (a service's answer): one line, nothing hidden in it.
    return texte::echappe_controles(l);
}

// Sends one body; the failure's message, or nothing when the service took it.
std::optional<std::string> envoyer(const std::string& corps, const envoi::Reglages& r,
                                   const envoi::Complements& c) {
    try {
        envoi::Delais delais;
        delais.total = envoi::delai_total_envoi();
        delais.proxy = c.proxy;
        envoi::envoyer_resultat(corps, r.url_reception, r.jeton, delais);
        return std::nullopt;
    } catch (const std::exception& e) {
        return texte::echappe_controles(e.what());
    }
}

struct Refus {
    int statut;
    std::string message;
};

// The whole run but its log line.
void executer_sans_journal(const snmp::ReglagesSnmp& reglages, const std::optional<std::string>& societe_donnee,
                           const fs::path& donnees, Bilan& b) {
    const auto& r = envoi::reglages();
    const auto& c = envoi::complements();
    if (const auto illisible = envoi::configuration_illisible(c)) throw Refus{AUTO_REFUS, *illisible};
    if (r.url_reception.empty())
        throw Refus{AUTO_REFUS, std::string("Envoi non configuré : il manque l'adresse de réception (") +
                                    envoi::CLE_URL + " dans " + envoi::FICHIER_CONFIG + ", ou " +
                                    envoi::VARIABLE_URL + ")."};
    if (const auto motif = envoi::envoi_impossible(r)) throw Refus{AUTO_REFUS, *motif};

    std::string societe = societe_donnee.value_or("");
    if (societe.empty()) societe = c.societe.value_or("");
    if (societe.empty()) societe = "(non indiqué)";

    std::vector<std::string> plages = c.plages;
    if (plages.empty()) {
        if (auto locale = reseau::plage_locale()) plages.push_back(std::move(*locale));
    }
    if (plages.empty())
        throw Refus{AUTO_RIEN_A_FAIRE, std::string("Réseau non détecté et aucune plage dans la configuration (") +
                                           envoi::CLE_PLAGES + ")."};

    // What earlier runs could not send goes first, oldest first. The first failure ends the
    // attempts of this run: a service that is down gets one request, not one per document.
    BoiteEnvoi boite(donnees / DOSSIER_A_ENVOYER);
    b.abandonnes = boite.borner(std::chrono::system_clock::now());
    std::optional<std::string> panne;
    for (const auto& document : boite.en_attente()) {
        std::string corps;
        try {
            corps = plateforme::lire_fichier(document);
        } catch (const std::exception&) {
            continue;  // taken by another run meanwhile
        }
        panne = envoyer(corps, r, c);
        if (panne) break;
        std::error_code ec;
        fs::remove(document, ec);
        ++b.anciens_envoyes;
    }

    // The reading, range after range; a device in two ranges is read once.
    auto balayage = reglages;
    balayage.delai = std::min(reglages.delai, 1.0);
    std::vector<MachineALire> a_lire;
    std::set<std::string> vues;
    for (const auto& plage : plages) {
        console::ligne("Analyse du réseau " + plage + " ...");
        std::vector<reseau::Trouvee> trouvees;
        try {
            trouvees = reseau::decouvrir(plage, balayage);
        } catch (const ValeurInvalide& e) {
            throw Refus{AUTO_REFUS, std::string("Erreur : ") + e.what()};
        }
        for (const auto& t : trouvees) {
            if (!vues.insert(t.ip).second) continue;
            auto reglages_appareil = reglages;
            reglages_appareil.versions = {t.version};
            a_lire.push_back({t.ip, std::move(reglages_appareil)});
        }
    }
    b.trouves = a_lire.size();
    console::ligne(std::to_string(b.trouves) + " équipement(s) répondent en SNMP.");

    DocumentClient document;
    {
        LecturesSimultanees lectures(a_lire);
        for (std::size_t i = 0; i < a_lire.size(); ++i) {
            lecture::FicheMachine fiche;
            try {
                fiche = lectures.attendre(i);
            } catch (const std::exception& e) {
                fiche = lecture::fiche_erreur(a_lire[i].ip, e.what());
            }
            if (fiche.repond) ++b.lus;
            if (detail::est_une_imprimante(fiche)) {
                fiche.resume_texte = resume_texte(fiche);
                ++b.copieurs;
            } else {
                fiche.brut.reset();
            }
            document.machines.push_back(std::move(fiche));
        }
    }
    document.date = plateforme::horodatage_maintenant();
    document.societe = societe;
    document.pc = plateforme::nom_machine();
    document.systeme = plateforme::description_systeme();
    std::string plage_texte;
    for (const auto& p : plages) plage_texte += (plage_texte.empty() ? "" : ", ") + p;
    document.plage = plage_texte;
    document.identifiant = plateforme::identifiant_aleatoire();
    DERNIER_RESULTAT.ecrire({false, std::nullopt, static_cast<int>(b.copieurs)});

    json::Ecrivain corps(json::Forme::Ligne);
    ecrire_json(corps, document);
    if (!panne) {
        panne = envoyer(corps.resultat(), r, c);
        if (!panne) {
            DERNIER_RESULTAT.ecrire({true, std::nullopt, static_cast<int>(b.copieurs)});
            b.issue = "envoyé";
            b.statut = AUTO_ENVOYE_OU_GARDE;
            console::ligne("Terminé : " + std::to_string(b.copieurs) +
                           " copieur(s) lu(s), résultat transmis à NUBRO.");
            return;
        }
    }
    // Kept for the next run; a document that cannot even be kept is the run's failure.
    b.erreur = *panne;
    const auto chemin = boite.deposer(corps.resultat(), document.date);
    DERNIER_RESULTAT.ecrire({false, plateforme::texte_chemin(chemin), static_cast<int>(b.copieurs)});
    const auto en_trop = boite.borner(std::chrono::system_clock::now());
    b.abandonnes.insert(b.abandonnes.end(), en_trop.begin(), en_trop.end());
    b.issue = "gardé pour le prochain envoi";
    b.statut = AUTO_ENVOYE_OU_GARDE;
    console::ligne("L'envoi n'a pas pu se faire (" + *panne + ").");
    console::ligne("Le résultat est gardé pour le prochain envoi : " + plateforme::texte_chemin(chemin));
}

}  // namespace

int mode_automatique(const snmp::ReglagesSnmp& reglages, const std::optional<std::string>& societe) {
    Bilan b;
    const auto donnees = plateforme::dossier_des_donnees();
    try {
        if (!donnees) throw Refus{AUTO_ECHEC, "dossier des données du programme introuvable (ni variable ni dossier personnel)"};
        executer_sans_journal(reglages, societe, *donnees, b);
    } catch (const Refus& r) {
        b.statut = r.statut;
        b.issue = r.statut == AUTO_RIEN_A_FAIRE ? "rien à faire" : r.statut == AUTO_REFUS ? "refusé" : "échec";
        b.erreur = texte::echappe_controles(r.message);
        console::ligne(b.erreur);
    } catch (const std::exception& e) {
        b.statut = AUTO_ECHEC;
        b.issue = "échec";
        b.erreur = texte::echappe_controles(e.what());
        console::ligne("Une erreur inattendue est survenue : " + b.erreur);
    }
    if (donnees) {
        try {
            ajouter_au_journal(*donnees, ligne_du_journal(b));
        } catch (const std::exception& e) {
            // Nothing else can be told to nobody: the status still says how the run went.
            console::ligne(texte::echappe_controles(e.what()));
        }
    }
    console::vider();
    return b.statut;
}

}  // namespace releve::modes
