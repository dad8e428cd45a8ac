// The printed summary of one machine record.
#include <string>
#include <string_view>

#include "commun/console.hpp"
#include "commun/texte.hpp"
#include "lecture/canon.hpp"
#include "lecture/constructeurs.hpp"
#include "lecture/consommables.hpp"
#include "lecture/machine.hpp"

namespace releve::lecture {

namespace {

// Width in characters that every identity label is padded to, so that each value after ": " starts
// in the same column.
constexpr std::size_t LARGEUR_ETIQUETTE = 14;

// "Modèle" must line up with "Marque": the label is padded by characters, not octets.
void ligne_identite(std::string_view etiquette, std::string_view valeur) {
    std::string l = texte::a_gauche(etiquette, LARGEUR_ETIQUETTE);
    l += ": ";
    l += valeur;
    console::ligne(l);
}

}  // namespace

// Prints a framed block headed by the IP. A device that did not answer gets only its error and the
// checklist, then returns. Otherwise the order is fixed: identity lines, consumables, the standard
// counter, the Canon and maker sections when present, then each warning and the unread notes, with
// blank lines between blocks.
void afficher_resume(const FicheMachine& fiche) {
    const std::string& cadre = console::CADRE;
    console::ligne();
    console::ligne(cadre);
    console::ligne("MACHINE " + fiche.ip);
    console::ligne(cadre);

    if (!fiche.repond) {
        console::ligne("Pas de réponse : " + fiche.erreur.value_or(""));
        console::ligne("-> Vérifiez que le SNMP est activé sur le copieur (réglages réseau / SNMP),");
        console::ligne("   que l'adresse IP est la bonne, que la communauté SNMP est correcte");
        console::ligne("   (option -c) et que le copieur est allumé et branché au même réseau.");
        return;
    }

    // An empty version text shows "?" rather than a blank field.
    ligne_identite("Version SNMP", fiche.version_snmp.empty() ? "?" : fiche.version_snmp);
    // A missing brand goes through _ou_nd with ABSENT, so it reads like any other missing value.
    ligne_identite("Marque", fiche.marque ? _ou_nd(*fiche.marque) : _ou_nd(ABSENT));
    ligne_identite("Modèle", _ou_nd(fiche.modele));
    ligne_identite("N° de série", _ou_nd(fiche.numero_serie));
    ligne_identite("Nom réseau", _ou_nd(fiche.nom_reseau));
    console::ligne();

    afficher_consommables(fiche);

    console::ligne();
    console::ligne("Compteur total standard (MIB imprimante) : " + _ou_nd(fiche.compteur_total_standard));

    // The two flags are tested separately, so one record can show both the Canon section and the
    // maker section.
    if (fiche.est_canon) afficher_canon(fiche);
    if (fiche.compteurs_constructeur) afficher_constructeur(fiche);

    for (const auto& avertissement : fiche.avertissements) {
        console::ligne();
        console::ligne("Attention : " + avertissement);
    }

    if (!fiche.non_lu.empty()) {
        console::ligne();
        console::ligne("Ce qui n'a pas pu être lu :");
        for (const auto& note : fiche.non_lu) console::ligne("  - " + note);
    }
}

}  // namespace releve::lecture
