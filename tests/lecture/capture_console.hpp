#pragma once
// What a piece of reading code prints, caught through the console output's own diversion.
#include <memory>
#include <string>

#include "commun/console.hpp"

namespace releve::lecture {

template <class F>
std::string capturer(F&& f) {
    auto flux = std::make_shared<console::FluxTexte>();
    {
        console::DetournementSortie detournement(flux);
        f();
    }
    return flux->texte();
}

}  // namespace releve::lecture
