/*
 * Runs one unattended survey: it checks every setting before any packet, discovers devices range
 * by range, reads them, builds one document, deposits it in the outbox and then empties the outbox
 * through the upload service. Refus carries a status and a message out of any step to
 * mode_automatique. There, a Refus, an Interruption or any other std::exception is turned into the
 * Bilan, which is filled as the run goes and ends as the single log line. DERNIER_RESULTAT is
 * rewritten once the document exists and again when it is sent or kept somewhere, so it tells how
 * far the run got. The document is stored before any upload, so an interrupted upload loses
 * nothing.
 */
#include "modes/automatique.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <vector>

#include "commun/console.hpp"
#include "commun/erreurs.hpp"
#include "commun/fichier_resultat.hpp"
#include "commun/interruption.hpp"
#include "commun/json.hpp"
#include "commun/plateforme.hpp"
#include "commun/texte.hpp"
#include "document/document.hpp"
#include "envoi/boite_envoi.hpp"
#include "envoi/envoi.hpp"
#include "lecture/machine.hpp"
#include "modes/client.hpp"
#include "modes/detail.hpp"
#include "modes/lectures_simultanees.hpp"
#include "modes/reglages_v3.hpp"
#include "reseau/decouverte.hpp"
#include "reseau/plage.hpp"

namespace releve::modes {

namespace fs = std::filesystem;

namespace {

// Where the log goes when the data folder refuses it, so that a run never ends with nothing
// but its status: the home folder, then the temporary folder.
constexpr const char* FICHIER_JOURNAL_REPLI = "NUBRO_journal.txt";

// What the run's log line says.
struct Bilan {
    // Failure until a path of the run sets another status; every return of executer_sans_journal
    // and every catch in mode_automatique sets one.
    int statut = AUTO_ECHEC;
    // trouves counts distinct devices to read, lus those whose record answered, and copieurs those
    // that document::preparer_machine accepted.
    std::size_t trouves = 0, lus = 0, copieurs = 0;
    std::string issue;
    envoi::BilanBoite boite;
    std::vector<std::string> notes;
    std::string erreur;
};

// Appends " ; titre : a b c", or nothing at all for an empty list.
void ajouter_liste(std::string& l, const char* titre, const std::vector<std::string>& noms) {
    if (noms.empty()) return;
    l += std::string(" ; ") + titre + " :";
    for (const auto& n : noms) l += " " + n;
}

// The fields come in a fixed order: date, "statut n", the three counts, the issue, then the outbox
// details and notes, and the error last after " | ". For example, 3 found, 2 read and 1 copier
// give "3 équipement(s) trouvé(s), 2 lu(s), 1 copieur(s)".
std::string ligne_du_journal(const Bilan& b) {
    std::string l = plateforme::date_heure_maintenant() + " | statut " + std::to_string(b.statut) + " | " +
                    std::to_string(b.trouves) + " équipement(s) trouvé(s), " + std::to_string(b.lus) + " lu(s), " +
                    std::to_string(b.copieurs) + " copieur(s) | " + b.issue;
    if (b.boite.anciens_envoyes > 0)
        l += " ; " + std::to_string(b.boite.anciens_envoyes) + " document(s) en attente envoyé(s)";
    ajouter_liste(l, "refusé(s) par le service, mis dans refuses/", b.boite.refuses);
    ajouter_liste(l, "ignoré(s), pas des fichiers ordinaires", b.boite.ignores);
    for (const auto& n : b.notes) l += " ; " + n;
    for (const auto& p : b.boite.problemes) l += " ; " + p;
    if (b.boite.occupee) l += " ; boîte d'envoi laissée à un autre passage en cours";
    ajouter_liste(l, "abandonné(s) (limite de la boîte d'envoi)", b.boite.abandonnes);
    if (!b.erreur.empty()) l += " | erreur : " + b.erreur;
    // Messages carry texts from outside (a service's answer): one line, nothing hidden in it.
    return texte::echappe_controles(l);
}

// Sends one body through the configured service and proxy.
void envoyer(std::string_view corps, const envoi::Reglages& r, const envoi::Complements& c) {
    // The whole upload is bounded by delai_total_envoi(), and the proxy comes from the
    // configuration complements.
    envoi::Delais delais;
    delais.total = envoi::delai_total_envoi();
    delais.proxy = c.proxy;
    envoi::envoyer_resultat(corps, r.url_reception, r.jeton, delais);
}

struct Refus {
    int statut;
    std::string message;
};

// The body as a file of the home or temporary folder, when the outbox could not take it: a
// technician can send it by mail, or put it back into the outbox as it is.
std::optional<fs::path> garder_ailleurs(const std::string& corps, const std::string& horodatage) {
    // The home folder is listed before the temporary folder. Having neither folder, or any
    // exception from writing, gives nullopt and leaves the report to the caller.
    std::vector<plateforme::DossierDeSortie> dossiers;
    if (const auto maison = plateforme::dossier_personnel()) dossiers.push_back({*maison, false});
    if (const auto temporaire = plateforme::dossier_temporaire()) dossiers.push_back({*temporaire, false});
    if (dossiers.empty()) return std::nullopt;
    try {
        plateforme::FichierResultat f(std::move(dossiers), "releve_" + horodatage, ".json");
        f.ajouter(corps);
        return f.terminer();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Everything that can be refused is refused here, before the first packet and before the outbox
// is touched; gives the company name and the ranges.
std::pair<std::string, std::vector<std::string>> reglages_du_passage(const std::optional<std::string>& societe_donnee) {
    // The checks run in this order: a readable configuration, a reception URL, whether sending is
    // possible, the reading duration and the company, then the ranges. The first one that fails
    // ends the run.
    const auto& r = envoi::reglages();
    const auto& c = envoi::complements();
    if (const auto illisible = envoi::configuration_illisible(c)) throw Refus{AUTO_REFUS, *illisible};
    if (r.url_reception.empty())
        throw Refus{AUTO_REFUS, std::string("Envoi non configuré : il manque l'adresse de réception (") +
                                    envoi::CLE_URL + " dans " + envoi::FICHIER_CONFIG + ", ou " +
                                    envoi::VARIABLE_URL + ")."};
    if (const auto motif = envoi::envoi_impossible(r)) throw Refus{AUTO_REFUS, *motif};

    std::optional<std::string> societe;
    try {
        // Called only so that a bad RELEVE_DUREE_LECTURE is refused now, not at the first reading;
        // the value is not kept here.
        lecture::duree_lecture_reglee();
        // A company given with --societe wins; a blank one falls back to the configuration's.
        societe = societe_reglee(societe_donnee, "--societe");
        if (!societe) societe = societe_reglee(c.societe, std::string(envoi::CLE_SOCIETE) + " de " + envoi::FICHIER_CONFIG);
    } catch (const ValeurInvalide& e) {
        throw Refus{AUTO_REFUS, std::string("Erreur : ") + e.what()};
    }

    // Every configured range is checked before any is scanned, so one bad range refuses the whole
    // run.
    std::vector<std::string> plages = c.plages;
    for (const auto& plage : plages) {
        try {
            reseau::verifier_plage(plage);
        } catch (const ValeurInvalide& e) {
            throw Refus{AUTO_REFUS, std::string("Erreur : ") + e.what()};
        }
    }
    // The local network's range is used only when the configuration lists none. With neither, the
    // status is AUTO_RIEN_A_FAIRE rather than a refusal.
    if (plages.empty()) {
        if (auto locale = reseau::plage_locale()) plages.push_back(std::move(*locale));
    }
    if (plages.empty())
        throw Refus{AUTO_RIEN_A_FAIRE, std::string("Réseau non détecté et aucune plage dans la configuration (") +
                                           envoi::CLE_PLAGES + ")."};
    // With no company anywhere, the document says "(non indiqué)".
    return {societe.value_or("(non indiqué)"), std::move(plages)};
}

// The reading, range after range; a device in two ranges is read once.
std::vector<lecture::FicheMachine> lire_le_reseau(const snmp::ReglagesSnmp& reglages, const std::vector<std::string>& plages,
                                                  Bilan& b) {
    // Discovery keeps the run's settings but caps the timeout at ATTENTE_MAXIMALE_BALAYAGE; the
    // readings themselves get the full delay.
    auto balayage = reglages;
    balayage.delai = std::min(reglages.delai, reseau::ATTENTE_MAXIMALE_BALAYAGE);
    std::vector<MachineALire> a_lire;
    std::set<std::string> vues;
    for (const auto& plage : plages) {
        console::ligne("Analyse du réseau " + texte::echappe_controles(plage) + " ...");
        std::vector<reseau::Trouvee> trouvees;
        try {
            trouvees = reseau::decouvrir(plage, balayage);
        } catch (const ValeurInvalide& e) {
            throw Refus{AUTO_REFUS, std::string("Erreur : ") + e.what()};
        }
        for (const auto& t : trouvees) {
            // Never read: without v3 settings nothing can be, and with them it already refused.
            if (t.v3_seulement) {
                console::ligne(t.ip + " : " + texte::echappe_controles(texte_valeur(t.description)));
                continue;
            }
            // The first range that finds an IP wins, together with the version found there.
            // v3-only devices are printed before this check, so one that sits in two ranges is
            // printed twice.
            if (!vues.insert(t.ip).second) continue;
            auto reglages_appareil = reglages;
            // Each device is read only with the SNMP version that discovery saw it answer.
            reglages_appareil.versions = {t.version};
            a_lire.push_back({t.ip, std::move(reglages_appareil)});
        }
    }
    b.trouves = a_lire.size();
    console::ligne(std::to_string(b.trouves) + " équipement(s) répondent en SNMP.");

    std::vector<lecture::FicheMachine> machines;
    LecturesSimultanees lectures(a_lire);
    // The records are collected with attendre in index order, so machines keeps the order of
    // a_lire.
    for (std::size_t i = 0; i < a_lire.size(); ++i) {
        lecture::FicheMachine fiche;
        try {
            fiche = lectures.attendre(i);
        } catch (const std::exception& e) {
            fiche = lecture::fiche_erreur(a_lire[i].ip, e.what());
        }
        if (fiche.repond) ++b.lus;
        // Every record goes through preparer_machine, including those that did not answer; only
        // its true result counts as a copier.
        if (document::preparer_machine(fiche)) ++b.copieurs;
        machines.push_back(std::move(fiche));
    }
    return machines;
}

// The whole run but its log line.
void executer_sans_journal(const snmp::ReglagesSnmp& reglages, const std::optional<std::string>& societe_donnee,
                           const std::optional<fs::path>& donnees, Bilan& b) {
    // Any refusal is thrown here, before discovery sends its first packet.
    const auto [societe, plages] = reglages_du_passage(societe_donnee);
    const auto& r = envoi::reglages();
    const auto& c = envoi::complements();

    auto machines = lire_le_reseau(reglages, plages, b);
    std::string plage_texte;
    // Ranges are joined with ", ", so "a" and "b" give "a, b".
    for (const auto& p : plages) plage_texte += (plage_texte.empty() ? "" : ", ") + p;
    const auto leve = document::nouveau_document(societe, plage_texte, std::move(machines));
    // First write: not sent, no path, and the copier count. The sent and kept paths below
    // overwrite it; the refused path leaves it as is.
    DERNIER_RESULTAT.ecrire({false, std::nullopt, static_cast<int>(b.copieurs)});
    json::Ecrivain corps(json::Forme::Ligne);
    document::ecrire_json(corps, leve);

    // Kept first, sent after: a run stopped during the upload loses nothing.
    envoi::DocumentDuPassage propre{std::nullopt, corps.resultat()};
    // Set when there is no data folder or when depositing threw. It goes into the log notes and,
    // if the document ends nowhere, into the error.
    std::optional<std::string> depot_refuse;
    std::optional<envoi::BoiteEnvoi> boite =
        donnees ? std::optional(envoi::BoiteEnvoi(*donnees / DOSSIER_A_ENVOYER)) : std::nullopt;
    if (boite) {
        try {
            propre.chemin = boite->deposer(propre.corps, leve.date);
        } catch (const std::exception& e) {
            depot_refuse = texte::echappe_controles(e.what());
        }
    } else {
        depot_refuse = "dossier des données du programme introuvable (ni variable ni dossier personnel)";
    }
    if (depot_refuse) b.notes.push_back("boîte d'envoi impossible à écrire (" + *depot_refuse + ")");

    // The upload callback that vider_boite calls for each body it sends.
    const auto envoi_configure = [&](std::string_view texte) { envoyer(texte, r, c); };
    try {
        // vider_boite fills b.boite. Catching Interruption here lets the outcome below still be
        // decided and logged.
        envoi::vider_boite(boite ? &*boite : nullptr, propre, envoi_configure, std::chrono::system_clock::now(),
                           b.boite);
    } catch (const Interruption&) {
        // Stopped during the upload: what was not sent yet stays where it is, and is said below.
        b.notes.push_back("passage interrompu pendant l'envoi (arrêt demandé)");
        console::ligne("Envoi interrompu.");
    }
    for (const auto& refus : b.boite.refuses) console::ligne("Refusé pour de bon par le service, mis de côté : " + refus);

    using Issue = envoi::BilanBoite::Issue;
    // The outcome is chosen in this order: sent, refused by the service, failure or busy outbox
    // reported, kept in the outbox, and last saved elsewhere.
    if (b.boite.propre == Issue::envoye) {
        DERNIER_RESULTAT.ecrire({true, std::nullopt, static_cast<int>(b.copieurs)});
        b.issue = "envoyé";
        // Even when this document went through, an older one refused during the same emptying
        // makes the status AUTO_DOCUMENT_REFUSE.
        b.statut = b.boite.refuses.empty() ? AUTO_ENVOYE_OU_GARDE : AUTO_DOCUMENT_REFUSE;
        console::ligne("Terminé : " + std::to_string(b.copieurs) + " copieur(s) lu(s), résultat transmis à NUBRO.");
        return;
    }
    if (b.boite.propre == Issue::refuse) {
        b.issue = "refusé par le service, mis dans refuses/";
        b.statut = AUTO_DOCUMENT_REFUSE;
        if (boite) console::ligne("Le résultat est mis de côté dans : " + plateforme::texte_chemin(boite->dossier_refuses()));
        return;
    }
    // A failure becomes the run's error. A busy outbox is only said on the console, since the
    // document waits there.
    if (b.boite.panne) {
        b.erreur = *b.boite.panne;
        console::ligne("L'envoi n'a pas pu se faire (" + *b.boite.panne + ").");
    } else if (b.boite.occupee) {
        console::ligne("Un autre relevé envoie la boîte d'envoi en ce moment : ce résultat l'y attend.");
    }
    // The document is still in the outbox, so a later run's emptying will send it.
    if (propre.chemin) {
        DERNIER_RESULTAT.ecrire({false, plateforme::texte_chemin(*propre.chemin), static_cast<int>(b.copieurs)});
        b.issue = "gardé pour le prochain envoi";
        b.statut = b.boite.refuses.empty() ? AUTO_ENVOYE_OU_GARDE : AUTO_DOCUMENT_REFUSE;
        console::ligne("Le résultat est gardé pour le prochain envoi : " + plateforme::texte_chemin(*propre.chemin));
        return;
    }
    // Neither sent nor in the outbox: nothing will send it by itself any more.
    b.statut = AUTO_ECHEC;
    // The error may already hold the upload failure; the deposit reason is then appended after " ;
    // ".
    if (b.erreur.empty()) b.erreur = *depot_refuse;
    else b.erreur += " ; " + *depot_refuse;
    // The status stays AUTO_ECHEC even when the body is saved elsewhere, because nothing will send
    // it by itself.
    if (const auto ailleurs = garder_ailleurs(propre.corps, leve.date)) {
        DERNIER_RESULTAT.ecrire({false, plateforme::texte_chemin(*ailleurs), static_cast<int>(b.copieurs)});
        b.issue = "ni envoyé ni gardé dans la boîte d'envoi, enregistré dans " + plateforme::texte_chemin(*ailleurs);
        console::ligne("La boîte d'envoi refuse l'écriture (" + *depot_refuse + ").");
        console::ligne("Le résultat est enregistré dans : " + plateforme::texte_chemin(*ailleurs));
    } else {
        b.issue = "ni envoyé ni gardé";
        console::ligne("Le résultat n'a pu être ni envoyé ni enregistré (" + *depot_refuse + ").");
    }
}

// The log line in the data folder, else in the home or temporary folder (said on the console).
void journaliser(const std::optional<fs::path>& donnees, const std::string& ligne) {
    // The data folder is created if needed and the line is appended there. On failure, the home
    // folder and then the temporary folder each get a try at FICHIER_JOURNAL_REPLI, and the
    // console says which file was used.
    std::string raison;
    if (donnees) {
        try {
            plateforme::creer_dossier(*donnees);
            ajouter_au_journal(*donnees / FICHIER_JOURNAL, ligne);
            return;
        } catch (const std::exception& e) {
            raison = texte::echappe_controles(e.what());
        }
    } else {
        raison = "dossier des données du programme introuvable";
    }
    std::vector<fs::path> replis;
    if (const auto maison = plateforme::dossier_personnel()) replis.push_back(*maison);
    if (const auto temporaire = plateforme::dossier_temporaire()) replis.push_back(*temporaire);
    for (const auto& dossier : replis) {
        const auto fichier = dossier / FICHIER_JOURNAL_REPLI;
        try {
            ajouter_au_journal(fichier, ligne);
            console::ligne("Journal impossible à écrire dans le dossier des données (" + raison +
                           ") : ligne ajoutée à " + plateforme::texte_chemin(fichier));
            return;
        } catch (const std::exception&) {
        }
    }
    // Nothing else can be told to nobody: the status still says how the run went.
    console::ligne(raison);
}

}  // namespace

// Trims the text. A null or blank name gives nullopt so the caller can fall back. A name that
// echappe_controles would change holds a control or invalid character and throws ValeurInvalide,
// naming the origin and quoting an excerpt of the name.
std::optional<std::string> societe_reglee(const std::optional<std::string>& texte, std::string_view origine) {
    if (!texte) return std::nullopt;
    auto nom = texte::rogner(*texte);
    if (nom.empty()) return std::nullopt;
    if (texte::echappe_controles(nom) != nom)
        throw ValeurInvalide("nom de société refusé (" + std::string(origine) +
                             ") : il contient un caractère de contrôle ou invalide (« " + texte::extrait(nom, 60) + " »).");
    return nom;
}

void ajouter_au_journal(const fs::path& fichier, std::string_view ligne, std::uintmax_t plafond) {
    std::error_code ec;
    const auto taille = fs::file_size(fichier, ec);
    // Rotation happens only when the file exists, is not empty, and the line plus up to two
    // end-of-line bytes would pass plafond. For example, x.txt is renamed x.1.txt, which replaces
    // any older x.1.txt. A missing file skips this, and an empty one is never rotated.
    if (!ec && taille > 0 && taille + ligne.size() + 2 > plafond) {
        auto ancien = fichier;
        ancien.replace_extension(".1" + fichier.extension().string());
        fs::rename(fichier, ancien, ec);
        if (ec) throw std::runtime_error("impossible de renouveler le journal " + plateforme::texte_chemin(fichier));
    }
    // Text mode: the platform's line end.
    std::ofstream f(fichier, std::ios::app);
    f << ligne << '\n';
    f.flush();
    // The stream is checked after the flush, so a failed write throws and journaliser moves on to
    // its fallback folders.
    if (!f) throw std::runtime_error("impossible d'écrire dans le journal " + plateforme::texte_chemin(fichier));
}

int mode_automatique(const snmp::ReglagesSnmp& reglages_donnes, const std::optional<std::string>& societe,
                     const std::optional<fs::path>& reglages_v3) {
    // A shut-down or the scheduler's time limit (SIGTERM) ends the run at its next wait like
    // Ctrl+C, and the log still gets its line.
    plateforme::GardeInterruption garde(true);
    Bilan b;
    // Looked up once: both the outbox and the log use this folder.
    const auto donnees = plateforme::dossier_des_donnees();
    auto reglages = reglages_donnes;
    try {
        if (reglages_v3) {
            try {
                // Read inside the outer try, so a bad v3 file is a refusal that still gets its log
                // line.
                reglages.v3 = lire_fichier_v3(*reglages_v3);
            } catch (const std::exception& e) {
                throw Refus{AUTO_REFUS, std::string("Erreur : ") + e.what()};
            }
        }
        executer_sans_journal(reglages, societe, donnees, b);
    } catch (const Refus& r) {
        b.statut = r.statut;
        // The issue reads "rien à faire", "refusé" or "échec", depending on the Refus status.
        b.issue = r.statut == AUTO_RIEN_A_FAIRE ? "rien à faire" : r.statut == AUTO_REFUS ? "refusé" : "échec";
        b.erreur = texte::echappe_controles(r.message);
        console::ligne(b.erreur);
    } catch (const Interruption&) {
        // Stopped before the document was made: there is nothing to keep.
        b.statut = AUTO_ECHEC;
        b.issue = "interrompu";
        b.erreur = "passage interrompu (arrêt demandé) avant la fin du relevé";
        console::ligne("Relevé interrompu.");
    } catch (const std::exception& e) {
        b.statut = AUTO_ECHEC;
        b.issue = "échec";
        b.erreur = texte::echappe_controles(e.what());
        console::ligne("Une erreur inattendue est survenue : " + b.erreur);
    }
    // Reached after every path caught above: the log line is written, the console flushed, and the
    // status becomes the return value.
    journaliser(donnees, ligne_du_journal(b));
    console::vider();
    return b.statut;
}

}  // namespace releve::modes
