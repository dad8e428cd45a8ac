/*
 * Builds the record for a reading that failed unexpectedly, and writes each record part as a JSON
 * object through json::Ecrivain, with keys in the fixed order the header numbers. Each ecrire_json
 * opens an object, writes its members and closes it. The record's writer calls the part writers,
 * so one record becomes one nested object. Most optional fields are written as null. brut,
 * compteurs_canon, totaux_calcules, compteurs_constructeur and resume_texte are left out when they
 * are unset.
 */
#include "lecture/fiche.hpp"

namespace releve::lecture {

// With repond false, ecrire_json writes only ip, repond, erreur, non_lu and avertissements for
// this record.
FicheMachine fiche_erreur(const std::string& ip, std::string_view message) {
    FicheMachine f;
    f.ip = ip;
    f.repond = false;
    f.erreur = "erreur inattendue : " + std::string(message);
    return f;
}

namespace {

// The key is always written; an unset text becomes null instead of a missing key.
void optionnel(json::Ecrivain& e, std::string_view nom, const std::optional<std::string>& t) {
    e.cle(nom);
    if (t) e.texte(*t); else e.nul();
}

void liste_textes(json::Ecrivain& e, std::string_view nom, const std::vector<std::string>& l) {
    e.cle(nom).debut_liste();
    for (const auto& t : l) e.texte(t);
    e.fin_liste();
}

// Needs an ecrire_json overload for T; the ones for Consommable and ResultatRecette are declared
// in the header.
template <class T>
void liste(json::Ecrivain& e, std::string_view nom, const std::vector<T>& l) {
    e.cle(nom).debut_liste();
    for (const auto& x : l) ecrire_json(e, x);
    e.fin_liste();
}

}  // namespace

void ecrire_json(json::Ecrivain& e, const Consommable& c) {
    e.debut_objet();
    e.membre("index", c.index);
    e.membre("description", c.description);
    optionnel(e, "couleur", c.couleur);
    e.membre("niveau", c.niveau);
    e.membre("capacite", c.capacite);
    e.cle("pourcent");
    if (c.pourcent) e.entier(*c.pourcent); else e.nul();
    optionnel(e, "note", c.note);
    e.fin_objet();
}

void ecrire_json(json::Ecrivain& e, const CompteurCanon& c) {
    e.debut_objet();
    e.membre("valeur", c.valeur);
    e.membre("oid", c.oid);
    e.membre("affiche_ecran", c.affiche_ecran);
    e.membre("nom", c.nom);
    e.fin_objet();
}

void ecrire_json(json::Ecrivain& e, const ResultatRecette& r) {
    e.debut_objet();
    e.membre("recette", r.recette);
    e.membre("formule", r.formule);
    // The exact totals go through their decimal text, so a sum past 64 bits keeps every digit.
    e.cle("total_nb").entier_decimal(r.total_nb.decimal());
    e.cle("total_couleur").entier_decimal(r.total_couleur.decimal());
    e.fin_objet();
}

void ecrire_json(json::Ecrivain& e, const TotauxCalcules& t) {
    e.debut_objet();
    liste(e, "recettes_applicables", t.recettes_applicables);
    e.cle("recette_retenue");
    if (t.recette_retenue) ecrire_json(e, *t.recette_retenue); else e.nul();
    optionnel(e, "avertissement", t.avertissement);
    e.fin_objet();
}

namespace {

// Null stands for a total the maker does not give or the reading cannot vouch for.
void entier_ou_nul(json::Ecrivain& e, std::string_view nom, const std::optional<EntierExact>& n) {
    e.cle(nom);
    if (n) e.entier_decimal(n->decimal()); else e.nul();
}

}  // namespace

void ecrire_json(json::Ecrivain& e, const CompteursConstructeur& c) {
    e.debut_objet();
    e.membre("constructeur", c.constructeur);
    e.cle("lignes").debut_liste();
    for (const auto& l : c.lignes) {
        e.debut_objet();
        e.membre("oid", l.oid);
        e.membre("nom", l.nom);
        e.membre("valeur", l.valeur);
        e.fin_objet();
    }
    e.fin_liste();
    e.cle("totaux").debut_objet();
    entier_ou_nul(e, "total", c.totaux.total);
    entier_ou_nul(e, "noir_et_blanc", c.totaux.noir_et_blanc);
    entier_ou_nul(e, "couleur", c.totaux.couleur);
    entier_ou_nul(e, "grand_format_noir_et_blanc", c.totaux.grand_format_noir_et_blanc);
    entier_ou_nul(e, "grand_format_couleur", c.totaux.grand_format_couleur);
    e.fin_objet();
    e.cle("controle").debut_objet();
    e.membre("compteur_total", c.controle.compteur_total);
    entier_ou_nul(e, "noir_et_blanc_plus_couleur", c.controle.somme);
    // egal stays null when either the standard counter or the sum is unknown.
    e.cle("egal");
    if (c.controle.egal) e.booleen(*c.controle.egal); else e.nul();
    entier_ou_nul(e, "ecart", c.controle.ecart);
    e.fin_objet();
    e.fin_objet();
}

void ecrire_json(json::Ecrivain& e, const FicheMachine& f) {
    e.debut_objet();
    e.membre("ip", f.ip);
    e.membre("repond", f.repond);
    optionnel(e, "erreur", f.erreur);
    liste_textes(e, "non_lu", f.non_lu);
    liste_textes(e, "avertissements", f.avertissements);
    // Fields 6 to 18 and the Canon and maker blocks are written only for an agent that answered.
    if (f.repond) {
        e.membre("version_snmp", f.version_snmp);
        // A removed brut drops the key entirely, whereas an unknown marque just below still writes
        // null.
        if (f.brut) {
            e.cle("brut").debut_objet();
            // Each OID becomes a key, in brut's own iteration order.
            for (const auto& [oid, v] : *f.brut) e.membre(oid, v);
            e.fin_objet();
        }
        optionnel(e, "marque", f.marque);
        e.membre("est_canon", f.est_canon);
        e.membre("sys_descr", f.sys_descr);
        e.membre("sys_object_id", f.sys_object_id);
        e.membre("nom_reseau", f.nom_reseau);
        e.membre("modele", f.modele);
        e.membre("numero_serie", f.numero_serie);
        e.membre("compteur_total_standard", f.compteur_total_standard);
        liste(e, "encres", f.encres);
        liste(e, "bacs_recuperateurs", f.bacs_recuperateurs);
        liste(e, "autres_consommables", f.autres_consommables);
        if (f.compteurs_canon) {
            e.cle("compteurs_canon").debut_objet();
            // Counter numbers become keys in the vector's order, which the header gives as
            // ascending numeric order.
            for (const auto& [numero, c] : *f.compteurs_canon) {
                e.cle(numero);
                ecrire_json(e, c);
            }
            e.fin_objet();
        }
        if (f.totaux_calcules) {
            e.cle("totaux_calcules");
            ecrire_json(e, *f.totaux_calcules);
        }
        if (f.compteurs_constructeur) {
            e.cle("compteurs_constructeur");
            ecrire_json(e, *f.compteurs_constructeur);
        }
    }
    // resume_texte is outside the repond block, so it is written whenever it is set.
    if (f.resume_texte) e.membre("resume_texte", *f.resume_texte);
    e.fin_objet();
}

}  // namespace releve::lecture
