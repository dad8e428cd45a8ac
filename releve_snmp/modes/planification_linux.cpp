// --planifier elsewhere: a systemd user service and its timer.
#include "commun/console.hpp"
#include "commun/plateforme.hpp"
#include "modes/planification.hpp"
#include "modes/planification_systeme.hpp"

namespace releve::modes::systeme {

namespace fs = std::filesystem;

// The service text is built before the folder is chosen, so an argument systemd cannot carry
// throws ValeurInvalide before anything is created or written.
void planifier(const std::string& programme, const std::vector<std::string>& arguments, const ChoixDossier& place) {
    const auto service = service_systemd(programme, arguments);
    std::optional<fs::path> defaut;
    // XDG_CONFIG_HOME is used only when it is set, non-empty and absolute; otherwise the home
    // folder gives ~/.config/systemd/user, and with neither there is no default, so place throws
    // unless --dossier was given.
    if (const auto config = plateforme::variable_environnement("XDG_CONFIG_HOME");
        config && !config->empty() && plateforme::chemin_depuis_texte(*config).is_absolute())
        defaut = plateforme::chemin_depuis_texte(*config) / "systemd" / "user";
    else if (const auto maison = plateforme::dossier_personnel())
        defaut = *maison / ".config" / "systemd" / "user";
    const auto dossier = place(defaut);
    plateforme::creer_dossier(dossier);
    const auto nom_service = std::string(UNITE_SYSTEMD) + ".service";
    const auto nom_minuteur = std::string(UNITE_SYSTEMD) + ".timer";
    plateforme::remplacer_fichier(dossier / nom_service, service);
    plateforme::remplacer_fichier(dossier / nom_minuteur, minuteur_systemd());
    console::ligne("Minuteur écrit dans : " + plateforme::texte_chemin(dossier));
    // systemd looks for a user's units in its own folder only: units kept elsewhere are linked
    // there first, by their full paths.
    std::string lier;
    std::error_code ec;
    // fs::equivalent gives false when it fails, so an error counts as a different folder. For
    // example, --dossier /srv/r prefixes "systemctl --user link '/srv/r/nubro-releve.service'
    // '/srv/r/nubro-releve.timer' && ".
    if (!defaut || !fs::equivalent(dossier, *defaut, ec)) {
        // A relative --dossier is made absolute against the current folder and normalised, so the
        // printed paths still hold from elsewhere.
        const auto absolu = fs::absolute(dossier).lexically_normal();
        lier = "systemctl --user link " + argument_shell(plateforme::texte_chemin(absolu / nom_service)) + " " +
               argument_shell(plateforme::texte_chemin(absolu / nom_minuteur)) + " && ";
        console::ligne("systemd ne cherche pas ses unités dans ce dossier : la commande ci-dessous les relie au sien, "
                       "elles doivent rester ici.");
    }
    console::ligne("Pour l'inscrire :");
    console::ligne("  " + lier + "systemctl --user daemon-reload && systemctl --user enable --now " + nom_minuteur);
}

}  // namespace releve::modes::systeme
