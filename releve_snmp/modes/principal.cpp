// The console tool's run: from the options to the exit status.
#include <exception>
#include <iostream>

#include "commun/console.hpp"
#include "commun/erreurs.hpp"
#include "commun/interruption.hpp"
#include "commun/plateforme.hpp"
#include "envoi/envoi.hpp"
#include "modes/client.hpp"
#include "modes/lecture_directe.hpp"
#include "modes/ligne_commande.hpp"
#include "reseau/decouverte.hpp"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#endif

namespace releve::modes {
namespace {

void preparer_console() {
#if defined(_WIN32)
    // Our texts are UTF-8; a console that refuses simply keeps its code page.
    SetConsoleOutputCP(CP_UTF8);
#endif
}

// The arguments as UTF-8 texts. Windows hands main() its ANSI code page, which loses accents
// (a community or a folder name), so the wide command line is read there instead.
std::vector<std::string> arguments_utf8(int argc, char** argv) {
#if defined(_WIN32)
    int n = 0;
    if (LPWSTR* larges = CommandLineToArgvW(GetCommandLineW(), &n)) {
        std::vector<std::string> r;
        for (int i = 1; i < n; ++i) {
            const int taille = WideCharToMultiByte(CP_UTF8, 0, larges[i], -1, nullptr, 0, nullptr, nullptr);
            std::string t(taille > 0 ? static_cast<std::size_t>(taille) : 1u, '\0');
            if (taille > 0) WideCharToMultiByte(CP_UTF8, 0, larges[i], -1, t.data(), taille, nullptr, nullptr);
            t.resize(t.size() - 1);   // the terminating NUL
            r.push_back(std::move(t));
        }
        LocalFree(larges);
        return r;
    }
#endif
    if (argc < 2 || !argv) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

void signaler_echec(std::ostream& erreurs, std::string_view message) {
    console::vider();   // what was printed so far comes first
    erreurs << "Erreur : " << message << '\n';
    erreurs.flush();
}

}  // namespace

int executer(const OptionsLigne& o, std::ostream& erreurs, const LanceurClient& mode_client) {
    const auto versions = liste_versions(o.version);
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
        } catch (const std::exception& e) {
            signaler_echec(erreurs, e.what());
            return STATUT_ECHEC;
        }
    }

    const bool plage = o.decouvrir && !o.decouvrir->empty();
    if (o.client || (adresses.empty() && !plage)) return mode_client(o.communaute, o.delai, o.port, versions, o.dossier);

    try {
        if (plage) {
            // The listing comes first, and its file is written even when a named address is
            // refused just after. It caps the wait of its sweep at one second itself.
            const auto trouvees =
                reseau::liste_decouverte(*o.decouvrir, o.communaute, o.delai, o.port, versions, dossier, horodatage);
            if (o.lire_trouvees)
                for (const auto& t : trouvees) adresses.push_back(t.ip);
        }
        // Nothing is sent to any copier before every address has passed.
        valider_adresses(adresses);
    } catch (const ValeurInvalide& e) {
        console::ligne(std::string("Erreur : ") + e.what());
        console::vider();
        return STATUT_REFUS;
    } catch (const std::exception& e) {
        signaler_echec(erreurs, e.what());
        return STATUT_ECHEC;
    }
    if (adresses.empty()) return STATUT_TERMINE;

    const ReglagesLecture reglages{o.communaute, o.delai, o.port, versions};
    const auto fiches = lire_les_machines(sans_doublons(adresses), reglages);
    try {
        const auto chemin = ecrire_releve_brut(fiches, dossier, horodatage);
        console::ligne();
        console::ligne("Résultat complet (brut) enregistré dans : " + plateforme::texte_chemin(chemin));
        console::vider();
    } catch (const std::exception& e) {
        signaler_echec(erreurs, e.what());
        return STATUT_ECHEC;
    }
    return STATUT_TERMINE;
}

int principal(int argc, char** argv) {
    preparer_console();
    // The sending settings are fixed once, before any run, for the life of the process.
    envoi::reglages();
    const auto lu = lire_options(arguments_utf8(argc, argv), std::cerr);
    if (!lu.options) return lu.statut;
    try {
        return executer(*lu.options, std::cerr, &lancer_mode_client);
    } catch (const Interruption&) {
        // Only reachable when something installed a Ctrl+C handler; the run ends unsaved.
        signaler_echec(std::cerr, "interrompu");
        return STATUT_ECHEC;
    } catch (const std::exception& e) {
        signaler_echec(std::cerr, e.what());
        return STATUT_ECHEC;
    }
}

}  // namespace releve::modes
