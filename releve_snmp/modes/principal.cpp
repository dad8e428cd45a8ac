// The console tool's run: from the options to the exit status.
#include <charconv>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>

#include "commun/console.hpp"
#include "commun/erreurs.hpp"
#include "commun/fichier_resultat.hpp"
#include "commun/interruption.hpp"
#include "commun/plateforme.hpp"
#include "lecture/machine.hpp"
#include "modes/automatique.hpp"
#include "modes/client.hpp"
#include "modes/lecture_directe.hpp"
#include "modes/lectures_simultanees.hpp"
#include "modes/ligne_commande.hpp"
#include "modes/planification.hpp"
#include "modes/reglages_v3.hpp"
#include "reseau/decouverte.hpp"

namespace releve::modes {
namespace {

bool adresses_acceptees(const std::vector<std::string>& adresses) {
    try {
        valider_adresses(adresses);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The one table from the kind of a failure to the way the run ends: where "Erreur : <message>"
// is printed and the exit status. Refused input belongs to the dialogue (console output, status
// 2); anything else is a failure of the tool (error output, status 1). Called inside a handler.
int terminer_sur_echec(std::ostream& erreurs) {
    struct Issue {
        bool sur_console;
        int statut;
        std::string message;
    };
    const Issue issue = [] {
        try {
            throw;
        } catch (const ValeurInvalide& e) {
            return Issue{true, STATUT_REFUS, e.what()};
        } catch (const Interruption&) {
            // Only reachable when something installed a Ctrl+C handler; the run ends unsaved.
            return Issue{false, STATUT_ECHEC, "interrompu"};
        } catch (const std::exception& e) {
            return Issue{false, STATUT_ECHEC, e.what()};
        }
    }();
    if (issue.sur_console) {
        console::ligne("Erreur : " + issue.message);
        console::vider();
    } else {
        console::vider();   // what was printed so far comes first
        erreurs << "Erreur : " << issue.message << '\n';
        erreurs.flush();
    }
    return issue.statut;
}

// The options the scheduled run repeats: those that change how it reads and whom it names.
std::vector<std::string> arguments_planifies(const OptionsLigne& o) {
    std::vector<std::string> r{"--automatique"};
    if (const auto societe = societe_reglee(o.societe, "--societe")) r.insert(r.end(), {"--societe", *societe});
    if (o.communaute != OptionsLigne{}.communaute) r.insert(r.end(), {"--communaute", o.communaute});
    if (o.delai != OptionsLigne{}.delai) {
        char tampon[64];
        const auto fin = std::to_chars(tampon, tampon + sizeof tampon, o.delai).ptr;
        r.insert(r.end(), {"--delai", std::string(tampon, fin)});
    }
    if (o.version != OptionsLigne{}.version) r.insert(r.end(), {"--version", o.version});
    if (o.port != OptionsLigne{}.port) r.insert(r.end(), {"--port", std::to_string(o.port)});
    // v3's user goes by its settings file only, named by its absolute path: the task stores no
    // passphrase (lire_options refuses -A and -X with --planifier).
    if (o.reglages_v3) {
        r.insert(r.end(), {"--reglages-v3", plateforme::texte_chemin(std::filesystem::absolute(
                                                plateforme::chemin_depuis_texte(*o.reglages_v3)))});
    } else if (o.v3) {
        r.insert(r.end(), {"--utilisateur", o.v3->utilisateur});
        if (!o.v3->contexte.empty()) r.insert(r.end(), {"--contexte", o.v3->contexte});
    }
    return r;
}

}  // namespace

int executer(const OptionsLigne& o, std::ostream& erreurs, const LanceurClient& mode_client) {
    snmp::ReglagesSnmp reglages{o.communaute, o.delai, o.port, liste_versions(o.version), o.v3};
    // The unattended run reads it itself, so that a refused file gets its line in the log.
    if (o.reglages_v3 && !o.automatique) {
        try {
            reglages.v3 = lire_fichier_v3(plateforme::chemin_depuis_texte(*o.reglages_v3));
        } catch (const std::exception&) {
            return terminer_sur_echec(erreurs);
        }
    }
    const auto horodatage = plateforme::horodatage_maintenant();
    const bool dossier_donne = o.dossier && !o.dossier->empty();
    const auto dossier = dossier_donne ? plateforme::chemin_depuis_texte(*o.dossier)
                                       : plateforme::dossier_du_programme() / "resultats";

    std::vector<std::string> adresses = o.ips;
    if (o.fichier_ips && !o.fichier_ips->empty()) {
        // Read in every mode, before the mode is chosen: a wrong -f stops even the client mode.
        try {
            const auto du_fichier = lire_fichier_adresses(plateforme::chemin_depuis_texte(*o.fichier_ips));
            adresses.insert(adresses.end(), du_fichier.begin(), du_fichier.end());
        } catch (const std::exception&) {
            return terminer_sur_echec(erreurs);
        }
    }

    if (o.planifier) {
        try {
            // The running program itself, whatever its copy is called.
            planifier(plateforme::chemin_du_programme().value_or(std::filesystem::path()), arguments_planifies(o),
                      dossier_donne ? std::optional(dossier) : std::nullopt);
            return STATUT_TERMINE;
        } catch (const std::exception&) {
            return terminer_sur_echec(erreurs);
        }
    }
    if (o.automatique) {
        return mode_automatique(reglages, o.societe,
                                o.reglages_v3 ? std::optional(plateforme::chemin_depuis_texte(*o.reglages_v3))
                                              : std::nullopt);
    }
    try {
        lecture::duree_lecture_reglee();
    } catch (const std::exception&) {
        return terminer_sur_echec(erreurs);
    }

    const bool plage = o.decouvrir && !o.decouvrir->empty();
    if (o.client || (adresses.empty() && !plage)) return mode_client(reglages, o.dossier);

    LecturesSimultanees lectures;
    try {
        if (plage) {
            // A bad range is refused first, as ever; then the folder is tried before the first
            // packet: a sweep whose list could not be kept stops before it starts.
            reseau::verifier_plage(*o.decouvrir);
            plateforme::essayer_dossier({dossier, true}, "decouverte_" + horodatage, ".json");
        }
    } catch (const std::exception&) {
        return terminer_sur_echec(erreurs);
    }

    try {
        if (plage) {
            // The listing comes first, and its file is written even when a named address is
            // refused just after. When everything named passes, the readings start while the
            // sweep still waits for the silent addresses, at the first device that answers
            // (the range has passed by then): the named addresses first, in their order.
            std::function<void(const reseau::Trouvee&)> des_qu_une_repond;
            bool nommees_lancees = false;
            if (o.lire_trouvees && adresses_acceptees(adresses)) {
                des_qu_une_repond = [&](const reseau::Trouvee& t) {
                    if (!nommees_lancees)
                        for (const auto& ip : adresses) lectures.lancer({ip, reglages});
                    nommees_lancees = true;
                    lectures.lancer({t.ip, reglages});
                };
            }
            const auto trouvees = reseau::liste_decouverte(*o.decouvrir, reglages, dossier, horodatage, des_qu_une_repond);
            // A device that answered only v3 without being opened is not read: no second
            // attempt, and none without a user.
            if (o.lire_trouvees)
                for (const auto& t : trouvees)
                    if (!t.v3_seulement) adresses.push_back(t.ip);
        }
        // Nothing is sent to any copier before every address has passed.
        valider_adresses(adresses);
    } catch (const std::exception&) {
        return terminer_sur_echec(erreurs);
    }
    if (adresses.empty()) return STATUT_TERMINE;

    // The file is opened before the first copier is read, so that a folder that cannot take it
    // stops the run before it starts rather than after every summary.
    std::optional<ReleveBrut> releve;
    try {
        releve.emplace(dossiers_du_releve(dossier), horodatage);
    } catch (const std::exception&) {
        return terminer_sur_echec(erreurs);
    }
    // Should no folder take the file any more, the readings are still shown to the end.
    std::exception_ptr echec_fichier;
    lire_les_machines(sans_doublons(adresses), reglages, lectures, [&](const lecture::FicheMachine& fiche) {
        if (echec_fichier) return;
        try {
            releve->ajouter(fiche);
        } catch (const std::exception&) {
            echec_fichier = std::current_exception();
        }
    });
    try {
        if (echec_fichier) std::rethrow_exception(echec_fichier);
        const auto chemin = releve->terminer();
        console::ligne();
        console::ligne("Résultat complet (brut) enregistré dans : " + plateforme::texte_chemin(chemin));
        console::vider();
        // Nothing is lost, but the folder asked for could not be written: scripts must know.
        if (!releve->dossiers_refuses().empty()) {
            for (const auto& refuse : releve->dossiers_refuses())
                erreurs << "Impossible d'écrire dans le dossier " << plateforme::texte_chemin(refuse)
                        << " : le fichier est enregistré ailleurs.\n";
            erreurs.flush();
            return STATUT_ECHEC;
        }
    } catch (const std::exception&) {
        return terminer_sur_echec(erreurs);
    }
    return STATUT_TERMINE;
}

int principal(int argc, char** argv) {
    plateforme::preparer_console();
    auto arguments = plateforme::arguments_utf8(argc, argv);
    const auto lu = lire_options(arguments, std::cerr);
    effacer_mots_de_passe(arguments, argc, argv);
    if (!lu.options) return lu.statut;
    try {
        return executer(*lu.options, std::cerr, &lancer_mode_client);
    } catch (const Interruption&) {
        return terminer_sur_echec(std::cerr);
    } catch (const std::exception&) {
        return terminer_sur_echec(std::cerr);
    }
}

}  // namespace releve::modes
