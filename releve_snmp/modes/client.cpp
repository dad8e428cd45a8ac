#include "modes/client.hpp"

#include <algorithm>
#include <csignal>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "commun/console.hpp"
#include "commun/erreurs.hpp"
#include "commun/fichier_resultat.hpp"
#include "commun/interruption.hpp"
#include "commun/plateforme.hpp"
#include "document/document.hpp"
#include "envoi/envoi.hpp"
#include "lecture/machine.hpp"
#include "modes/crochets.hpp"
#include "modes/detail.hpp"
#include "modes/lectures_simultanees.hpp"
#include "reseau/adresses.hpp"
#include "reseau/decouverte.hpp"
#include "reseau/plage.hpp"
#include "snmp/client.hpp"

namespace releve::modes {

namespace fs = std::filesystem;
using namespace detail;

Verrouille<DernierResultat> DERNIER_RESULTAT;

namespace {

std::string texte_ou_vide(const std::optional<std::string>& t) { return t ? *t : std::string(); }

std::string texte_ou_vide(const Valeur& v) { return est_nul_ou_vide(v) ? std::string() : texte_valeur(v); }

}  // namespace

std::string dossier_de_sortie() {
    const auto maison = plateforme::dossier_personnel();
    if (!maison) return ".";
    std::error_code ec;
    const auto bureau = *maison / "Desktop";
    if (fs::is_directory(bureau, ec)) return plateforme::texte_chemin(bureau);
    return plateforme::texte_chemin(*maison);
}

namespace detail {

void afficher_point() {
    console::ecrire(".");
    console::vider();
}

}  // namespace detail

namespace {

// Where the result file may go, in order: the run's folder when it has one (made when missing),
// then the Desktop, the home folder and the system's temporary folder, used as they are.
std::vector<plateforme::DossierDeSortie> dossiers_du_fichier(const std::optional<std::string>& dossier) {
    std::vector<plateforme::DossierDeSortie> r;
    if (dossier && !dossier->empty()) r.push_back({plateforme::chemin_depuis_texte(*dossier), true});
    if (const auto maison = plateforme::dossier_personnel()) {
        std::error_code ec;
        if (fs::is_directory(*maison / "Desktop", ec)) r.push_back({*maison / "Desktop", false});
        r.push_back({*maison, false});
    } else {
        r.push_back({plateforme::chemin_depuis_texte(dossier_de_sortie()), false});
    }
    if (const auto temporaire = plateforme::dossier_temporaire()) r.push_back({*temporaire, false});
    return plateforme::dossiers_sans_doublons(r);
}

// Writes the result file in the first folder that takes it, as it is formed: a full disk or a
// folder without rights must not lose what was read. Says which folders were given up. When
// none takes it, the first folder's failure passes.
fs::path enregistrer(const document::DocumentClient& leve, const std::optional<std::string>& dossier) {
    plateforme::FichierResultat fichier(dossiers_du_fichier(dossier), "NUBRO_releve_" + leve.date, ".json");
    json::Ecrivain e(json::Forme::Fichier);
    e.deverser_dans([&fichier](std::string_view morceau) { fichier.ajouter(morceau); });
    document::ecrire_json(e, leve);
    e.deverser();
    const auto chemin = fichier.terminer();
    for (const auto& refuse : fichier.dossiers_refuses())
        console::ligne("Impossible d'écrire dans le dossier " + plateforme::texte_chemin(refuse) +
                       " : le fichier est enregistré ailleurs.");
    return chemin;
}

}  // namespace

int mode_client(const snmp::ReglagesSnmp& reglages, const std::optional<std::string>& dossier,
                const std::optional<std::string>& societe_donnee) {
    // 1. Banner.
    console::ligne(console::CADRE);
    console::ligne(" Nubro Zidoviz - Relevé des copieurs");
    console::ligne(console::CADRE);
    console::ligne("Ce programme lit (sans rien modifier) les copieurs de votre réseau,");
    console::ligne("puis transmet le résultat à NUBRO. Il ne change aucun réglage.");
    console::ligne();

    // 2. Company name.
    std::string societe = societe_donnee.value_or("");
    if (societe.empty()) {
        societe = _question("Nom de votre société : ");
        if (societe.empty()) societe = "(non indiqué)";
    }

    // 3. Range.
    std::string plage = texte_ou_vide(reseau::plage_locale());
    if (plage.empty()) {
        plage = _question("Réseau non détecté. Tapez la plage à analyser (ex. 192.168.1.0/24) : ");
        if (plage.empty()) {
            console::ligne("Rien à faire. Contactez NUBRO.");
            return 1;
        }
    }

    // 4-5. Discovery (its wait capped), each device read in the version that answered as soon
    // as it answers, while the sweep still waits for the silent addresses. The readings end
    // before the delivery.
    console::ligne();
    console::ligne("Analyse du réseau " + plage + " ...");
    ETAT("Recherche des copieurs sur votre réseau…");
    std::optional<LecturesSimultanees> lectures;
    lectures.emplace();
    const auto reglages_de = [&](std::optional<snmp::VersionSnmp> version) {
        auto r = reglages;
        if (version) r.versions = {*version};
        return r;
    };
    std::vector<reseau::Trouvee> trouvees;
    try {
        trouvees = reseau::decouvrir(plage, reglages, [&](const reseau::Trouvee& t) {
            lectures->lancer({t.ip, reglages_de(t.version)});
        });
    } catch (const ValeurInvalide& e) {
        console::ligne(std::string("Erreur : ") + e.what());
        return 2;
    }

    // 6. A Mac that refuses local sends needs the user's permission.
    if (plateforme::SYSTEME_MAC && trouvees.empty()) {
        const auto refus = snmp::ENVOIS_REFUSES.copie();
        if (!refus.empty()) {
            console::ligne("Le Mac a refusé d'envoyer des messages sur le réseau (" + refus.front() + ").");
            console::ligne("Vérifiez : Réglages Système > Confidentialité et sécurité > Réseau local :");
            console::ligne("« Nubro Zidoviz » doit être activé. Puis relancez le programme.");
            ETAT("Le Mac bloque peut-être l'accès au réseau local (voir les consignes).");
        }
    }

    // Devices that answer only SNMPv3 cannot be read here: the customer is told so.
    const auto v3_seulement = std::count_if(trouvees.begin(), trouvees.end(), [](const auto& t) { return t.v3_seulement; });
    std::erase_if(trouvees, [](const auto& t) { return t.v3_seulement; });

    // 7.
    console::ligne(std::to_string(trouvees.size()) + " équipement(s) répondent en SNMP.");
    if (v3_seulement > 0) {
        console::ligne(std::to_string(v3_seulement) +
                       " équipement(s) ne répondent qu'en SNMPv3 et ne peuvent pas être lus ainsi : merci de "
                       "prévenir NUBRO.");
    }
    ETAT("Analyse des équipements du réseau…");

    // 8. Manual address when nothing answered; it has no known version.
    struct Appareil {
        std::string ip;
        std::optional<snmp::VersionSnmp> version;
    };
    std::vector<Appareil> appareils;
    for (const auto& t : trouvees) appareils.push_back({t.ip, t.version});
    if (trouvees.empty()) {
        const auto adresse =
            _question("Aucun copieur trouvé. Si vous connaissez son adresse IP, tapez-la (sinon Entrée) : ");
        if (!adresse.empty()) {
            try {
                reseau::verifier_local(adresse);
            } catch (const ValeurInvalide& e) {
                console::ligne(std::string("Erreur : ") + e.what());
                return 2;
            }
            appareils.push_back({adresse, std::nullopt});
        } else {
            console::ligne("Aucun copieur n'a répondu. Il faut peut-être activer le SNMP sur le copieur :");
            console::ligne("merci de prévenir NUBRO, qui vous guidera.");
        }
    }

    // 9. Reading with the run's full wait: up to four devices at once, shown one after the other
    // in address order.
    std::vector<lecture::FicheMachine> fiches;
    bool interrompu = false;
    {
        std::vector<std::size_t> numeros;
        std::vector<std::string> ordre;
        for (const auto& a : appareils) {
            numeros.push_back(lectures->lancer({a.ip, reglages_de(a.version)}));
            ordre.push_back(a.ip);
        }
        lectures->ordonner(ordre);
        const auto n = appareils.size();
        // Machine i's line, its record kept. Leaves by Interruption when its reading was stopped.
        const auto montrer = [&](std::size_t i) {
            const auto& a = appareils[i];
            console::ecrire("\n[" + std::to_string(i + 1) + "/" + std::to_string(n) + "] Lecture de " + a.ip + " ");
            console::vider();
            ETAT("Lecture des copieurs en cours…");
            lecture::FicheMachine fiche;
            try {
                fiche = lectures->attendre(numeros[i], afficher_point);
            } catch (const std::exception& e) {
                fiche = lecture::fiche_erreur(a.ip, e.what());
            }
            if (document::preparer_machine(fiche))
                console::ligne_echappee(" OK : " + texte_ou_vide(fiche.marque) + " " + texte_ou_vide(fiche.modele));
            else
                console::ligne(" (pas une imprimante, ignoré)");
            fiches.push_back(std::move(fiche));
        };
        for (std::size_t i = 0; i < n; ++i) {
            try {
                montrer(i);
            } catch (const Interruption&) {
                // Ctrl+C: every device already read is saved before the run ends, those read
                // ahead of the one shown included.
                std::vector<std::size_t> lues_d_avance;
                for (std::size_t j = i + 1; j < n; ++j)
                    if (lectures->lue(numeros[j])) lues_d_avance.push_back(j);
                if (fiches.empty() && lues_d_avance.empty()) throw;
                console::ligne(" (interrompu)");
                interrompu = true;
                for (const auto j : lues_d_avance) montrer(j);
                break;
            }
        }
    }
    lectures.reset();

    // 10-11. Document.
    const auto leve = document::nouveau_document(societe, plage, std::move(fiches));
    const int copieurs = static_cast<int>(
        std::count_if(leve.machines.begin(), leve.machines.end(), document::est_une_imprimante));
    DernierResultat resultat{false, std::nullopt, copieurs};
    DERNIER_RESULTAT.ecrire(resultat);

    // 12-13. Upload when configured.
    console::ligne();
    console::ligne(console::CADRE);
    const auto& envoi_prevu = envoi::reglages();
    if (const auto illisible = envoi::configuration_illisible(envoi::complements())) console::ligne(*illisible);
    if (const auto motif = envoi::envoi_impossible(envoi_prevu)) {
        console::ligne(*motif);
    } else if (!envoi_prevu.url_reception.empty() && !interrompu) {
        console::ligne("Envoi du résultat à NUBRO ...");
        console::vider();  // the upload may take a while: the line shows before it
        ETAT("Envoi du résultat à NUBRO…");
        try {
            json::Ecrivain corps(json::Forme::Ligne);
            document::ecrire_json(corps, leve);
            envoi::Delais delais;
            delais.total = envoi::delai_total_envoi();
            delais.proxy = envoi::complements().proxy;
            envoi::envoyer_resultat(corps.resultat(), envoi_prevu.url_reception, envoi_prevu.jeton, delais);
            resultat.envoye = true;
            DERNIER_RESULTAT.ecrire(resultat);
            console::ligne("Terminé : " + std::to_string(copieurs) +
                           " copieur(s) lu(s), résultat transmis à NUBRO. Merci !");
            console::ligne(console::CADRE);
            return 0;
        } catch (const Interruption&) {
            // Ctrl+C while sending: the document is kept as a file all the same.
            console::ligne("L'envoi n'a pas pu se faire (interrompu).");
            interrompu = true;
        } catch (const std::exception& e) {
            console::ligne(std::string("L'envoi n'a pas pu se faire (") + e.what() + ").");
        }
    }

    // 14. Otherwise, or when the upload failed: the file the customer e-mails.
    fs::path chemin;
    try {
        chemin = enregistrer(leve, dossier);
    } catch (const std::runtime_error& e) {
        // Not one folder took it: said plainly, this is no fault of the program's.
        console::ligne(std::string("Le résultat n'a pas pu être enregistré : aucun dossier ne l'accepte (") + e.what() +
                       ").");
        console::ligne("Merci de prévenir NUBRO en indiquant ce message.");
        console::ligne(console::CADRE);
        if (interrompu) throw Interruption{};
        return 1;
    }
    resultat.fichier = plateforme::texte_chemin(chemin);
    DERNIER_RESULTAT.ecrire(resultat);
    console::ligne("Le résultat est enregistré dans ce fichier :");
    console::ligne("  " + *resultat.fichier);
    console::ligne("Merci de l'envoyer par mail à NUBRO (en pièce jointe).");
    console::ligne(console::CADRE);
    if (interrompu) throw Interruption{};
    return 0;
}

int lancer_mode_client(const snmp::ReglagesSnmp& reglages, const std::optional<std::string>& dossier) {
    // Ctrl+C during the console run only raises the flag; the run leaves by Interruption at the
    // next wait, the pools finish their tasks, and the console still waits for Enter.
    plateforme::GardeInterruption garde;
    int code;
    try {
        code = mode_client(reglages, dossier, std::nullopt);
    } catch (const Interruption&) {
        code = 1;
    } catch (const std::exception& e) {
        console::ligne();
        console::ligne(std::string("Une erreur inattendue est survenue : ") + e.what());
        console::ligne("Merci de prévenir NUBRO en indiquant ce message.");
        code = 3;
    }
    annuler_interruption();
    try {
        _question("\nAppuyez sur Entrée pour fermer cette fenêtre.");
    } catch (const Interruption&) {
    }
    return code;
}

}  // namespace releve::modes
