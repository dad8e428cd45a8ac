#pragma once
// The machine record and its parts, with their JSON objects in the fixed key order.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commun/json.hpp"
#include "commun/valeur.hpp"
#include "lecture/entier_exact.hpp"

namespace releve::lecture {

// One row of the Printer MIB supplies table.
struct Consommable {
    std::string index;                     // row index as in the OIDs ("1.3")
    std::string description;               // column 6 when a text, else ""
    std::optional<std::string> couleur;    // "noir", "cyan", "magenta", "jaune"
    Valeur niveau = ABSENT;                // column 9, unchanged
    Valeur capacite = ABSENT;              // column 8, unchanged
    std::optional<int> pourcent;           // exactly one of pourcent and note is set
    std::optional<std::string> note;
};

struct CompteurCanon {
    Valeur valeur = ABSENT;   // always an integer
    std::string oid;
    bool affiche_ecran = false;
    Valeur nom = ABSENT;      // normally a text; whatever the all-names table held
};

struct ResultatRecette {
    std::string recette;      // "A", "B", "C"
    std::string formule;
    EntierExact total_nb;
    EntierExact total_couleur;
};

struct TotauxCalcules {
    std::vector<ResultatRecette> recettes_applicables;
    std::optional<ResultatRecette> recette_retenue;
    std::optional<std::string> avertissement;
};

// One counter read in a maker's private MIB.
struct LigneConstructeur {
    std::string oid;
    std::string nom;          // the device's own name of the row, or the map's
    Valeur valeur = ABSENT;   // exactly as read; counted only when an integer (or digits as text)
};

// The totals of a maker's counters; nullopt where the maker gives nothing for it, and where
// the reading cannot vouch for it (a table cut short, a row that is no number).
struct TotauxConstructeur {
    std::optional<EntierExact> total;
    std::optional<EntierExact> noir_et_blanc;
    std::optional<EntierExact> couleur;
    std::optional<EntierExact> grand_format_noir_et_blanc;
    std::optional<EntierExact> grand_format_couleur;
};

// Black-and-white + colour against the standard total counter.
struct ControleConstructeur {
    Valeur compteur_total = ABSENT;           // compteur_total_standard
    std::optional<EntierExact> somme;         // N&B + colour; N&B alone on a monochrome; null when unknown
    std::optional<bool> egal;                 // null when either side is unknown
    std::optional<EntierExact> ecart;         // somme - compteur_total
};

struct CompteursConstructeur {
    std::string constructeur;
    std::vector<LigneConstructeur> lignes;    // in OID order
    TotauxConstructeur totaux;
    ControleConstructeur controle;
};

// The record of one address read. Fields 6 to 18 are written only when `repond` is true;
// `brut` may have been removed again (a device that is no printer, in client mode).
struct FicheMachine {
    std::string ip;                                   // 1
    bool repond = false;                              // 2
    std::optional<std::string> erreur;                // 3
    std::vector<std::string> non_lu;                  // 4
    std::vector<std::string> avertissements;          // 5
    std::string version_snmp;                         // 6  "v2c" / "v1"
    std::optional<Brut> brut;                         // 7
    std::optional<std::string> marque;                // 8
    bool est_canon = false;                           // 9
    Valeur sys_descr = ABSENT;                        // 10
    Valeur sys_object_id = ABSENT;                    // 11
    Valeur nom_reseau = ABSENT;                       // 12
    Valeur modele = ABSENT;                           // 13
    Valeur numero_serie = ABSENT;                     // 14
    Valeur compteur_total_standard = ABSENT;          // 15 integer or null
    std::vector<Consommable> encres;                  // 16
    std::vector<Consommable> bacs_recuperateurs;      // 17
    std::vector<Consommable> autres_consommables;     // 18
    // 19, Canon only: counter number as decimal text -> entry, ascending numeric order.
    std::optional<std::vector<std::pair<std::string, CompteurCanon>>> compteurs_canon;
    std::optional<TotauxCalcules> totaux_calcules;    // 20, Canon only
    // After the Canon keys: the counters of a maker's private MIB, when any was read.
    std::optional<CompteursConstructeur> compteurs_constructeur;
    std::optional<std::string> resume_texte;          // 21, printers in client mode only
};

// The record that stands in for a reading that failed unexpectedly.
FicheMachine fiche_erreur(const std::string& ip, std::string_view message);

void ecrire_json(json::Ecrivain& e, const Consommable& c);
void ecrire_json(json::Ecrivain& e, const CompteurCanon& c);
void ecrire_json(json::Ecrivain& e, const ResultatRecette& r);
void ecrire_json(json::Ecrivain& e, const TotauxCalcules& t);
void ecrire_json(json::Ecrivain& e, const CompteursConstructeur& c);
void ecrire_json(json::Ecrivain& e, const FicheMachine& f);

}  // namespace releve::lecture
