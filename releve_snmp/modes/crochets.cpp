/*
 * Holds the run's status hook, silent by default, and its question hook, which defaults to the
 * console prompt below.
 */
#include "modes/crochets.hpp"

#include "commun/console.hpp"
#include "commun/interruption.hpp"
#include "commun/plateforme.hpp"
#include "commun/texte.hpp"

namespace releve::modes {

Crochet<void(const std::string&)> ETAT{[](const std::string&) {}};
Crochet<std::string(const std::string&)> _question{question_console};

std::string question_console(const std::string& texte) {
    console::ecrire(texte);
    console::vider();
    const auto ligne = plateforme::lire_ligne_entree();
    // A Ctrl+C during the read leaves here, before any answer is returned.
    verifier_interruption();
    return texte::rogner(ligne);
}

}  // namespace releve::modes
