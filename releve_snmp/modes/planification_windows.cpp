// --planifier on Windows: a Task Scheduler definition in the program's data folder, registered
// with schtasks.
#include "commun/console.hpp"
#include "commun/plateforme.hpp"
#include "modes/planification.hpp"
#include "modes/planification_systeme.hpp"

namespace releve::modes::systeme {

namespace {

// UTF-16 little-endian with its byte-order mark, CR LF line ends: what schtasks /xml reads. The
// definition is valid UTF-8 (tache_windows refuses any other text), so the system's conversion
// has nothing to replace.
std::string utf16_windows(const std::string& utf8) {
    std::string r = "\xFF\xFE";
    const auto ajouter = [&](wchar_t u) {
        r.push_back(static_cast<char>(u & 0xFF));
        r.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    for (const wchar_t u : plateforme::utf16_depuis_utf8(utf8)) {
        if (u == L'\n') ajouter(L'\r');
        ajouter(u);
    }
    return r;
}

}  // namespace

void planifier(const std::string& programme, const std::vector<std::string>& arguments, const ChoixDossier& place) {
    const auto tache = utf16_windows(tache_windows(programme, arguments));
    const auto dossier = place(plateforme::dossier_des_donnees());
    plateforme::creer_dossier(dossier);
    const auto fichier = dossier / "tache_releve.xml";
    plateforme::remplacer_fichier(fichier, tache);
    console::ligne("Tâche écrite : " + plateforme::texte_chemin(fichier));
    console::ligne("Pour l'inscrire, dans une invite de commandes de l'utilisateur :");
    console::ligne("  schtasks /create /tn " + argument_windows(NOM_TACHE) + " /xml " +
                   argument_windows(plateforme::texte_chemin(fichier)));
}

}  // namespace releve::modes::systeme
