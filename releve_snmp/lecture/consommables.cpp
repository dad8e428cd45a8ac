#include "lecture/consommables.hpp"

// Placeholder until the supplies interpretation lands: no supplies, no notes, no lines.
namespace releve::lecture {

Consommables interpreter_consommables(const Brut&) { return {}; }
std::optional<std::string> _couleur_depuis_texte(const Valeur&) { return std::nullopt; }
std::string _ligne_niveau(const Consommable&) { return {}; }
std::vector<std::string> notes_encres_manquantes(const std::vector<Consommable>&) { return {}; }
void afficher_consommables(const FicheMachine&) {}

}  // namespace releve::lecture
