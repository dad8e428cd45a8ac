#pragma once
// Canon's numbered counters and the black-and-white / colour totals.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "commun/valeur.hpp"
#include "lecture/fiche.hpp"

namespace releve::lecture {

inline constexpr const char* OID_CANON_COMPTEURS_TOUS = "1.3.6.1.4.1.1602.1.11.1.4.1";
inline constexpr const char* OID_CANON_COMPTEURS_ECRAN = "1.3.6.1.4.1.1602.1.11.1.3.1";
inline constexpr const char* OID_CANON_NOMS_ECRAN = "1.3.6.1.4.1.1602.1.11.2.2.1";
inline constexpr const char* OID_CANON_NOMS_TOUS = "1.3.6.1.4.1.1602.1.11.2.1.1";
inline constexpr const char* OID_CANON_BRANCHE_COMPTEURS = "1.3.6.1.4.1.1602.1.11";
inline constexpr const char* CANON_COLONNE_VALEUR = "4";

// The Canon block of lire_machine: counters, totals and their notes when fiche.est_canon,
// otherwise the one non-Canon note.
void completer_canon(FicheMachine& fiche, const Brut& brut);
// The Canon section of the summary (called only when est_canon).
void afficher_canon(const FicheMachine& fiche);

}  // namespace releve::lecture
