#pragma once
// Supplies and ink levels from the Printer MIB supplies and colorant tables.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/valeur.hpp"
#include "lecture/fiche.hpp"

namespace releve::lecture {

inline constexpr const char* OID_PRT_CONSOMMABLES = "1.3.6.1.2.1.43.11.1.1";
inline constexpr const char* OID_PRT_COULEURS = "1.3.6.1.2.1.43.12.1.1";

struct Consommables {
    std::vector<Consommable> encres;
    std::vector<Consommable> bacs_recuperateurs;
    std::vector<Consommable> autres_consommables;
};

Consommables interpreter_consommables(const Brut& brut);
// "Niveau d'encre %s non disponible." for each colour without a percentage, in colour order.
std::vector<std::string> notes_encres_manquantes(const std::vector<Consommable>& encres);
// The inks, waste bins and other supplies sections of the summary.
void afficher_consommables(const FicheMachine& fiche);

}  // namespace releve::lecture
