#pragma once
// The console tool's options read in process, with what they printed and the errors they gave.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commun/console.hpp"
#include "modes/ligne_commande.hpp"

namespace releve::essais {

struct Lecture {
    modes::ResultatOptions resultat;
    std::string sortie;
    std::string erreurs;
};

inline Lecture lire(const std::vector<std::string>& args) {
    auto flux = std::make_shared<console::FluxTexte>();
    std::ostringstream erreurs;
    Lecture l;
    {
        console::DetournementSortie detour(flux);
        l.resultat = modes::lire_options(args, erreurs);
    }
    l.sortie = flux->texte();
    l.erreurs = erreurs.str();
    return l;
}

}  // namespace releve::essais
