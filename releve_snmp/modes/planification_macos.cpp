// --planifier on macOS: a launchd agent in the user's LaunchAgents folder.
#include "commun/console.hpp"
#include "commun/plateforme.hpp"
#include "modes/planification.hpp"
#include "modes/planification_systeme.hpp"

namespace releve::modes::systeme {

// The agent is built first, so a refused text stops the run before any folder is chosen or
// written.
void planifier(const std::string& programme, const std::vector<std::string>& arguments, const ChoixDossier& place) {
    const auto agent = agent_launchd(programme, arguments);
    const auto maison = plateforme::dossier_personnel();
    // Without a home folder there is no default, and place throws unless --dossier was given.
    const auto dossier = place(maison ? std::optional(*maison / "Library" / "LaunchAgents") : std::nullopt);
    plateforme::creer_dossier(dossier);
    const auto fichier = dossier / (std::string(ETIQUETTE_LAUNCHD) + ".plist");
    plateforme::remplacer_fichier(fichier, agent);
    console::ligne("Agent écrit : " + plateforme::texte_chemin(fichier));
    // Only a warning: the agent is still written and its command printed.
    if (!dans_un_paquet_mac(programme))
        console::ligne("Attention : ce programme n'est pas celui de l'application (Nubro Zidoviz.app/Contents/MacOS/) : "
                       "depuis macOS 15, le relevé mensuel peut se voir refuser le réseau local sans message. "
                       "Planifiez plutôt celui de l'application.");
    console::ligne("Pour l'inscrire :");
    // Only the file path is single-quoted; $(id -u) stays bare so the technician's shell expands
    // it to the user's id.
    console::ligne("  launchctl bootstrap gui/$(id -u) " + argument_shell(plateforme::texte_chemin(fichier)));
}

}  // namespace releve::modes::systeme
