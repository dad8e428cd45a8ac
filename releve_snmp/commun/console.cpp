/*
 * Every console write goes to one process-wide output, standard output by default. Each call first
 * copies the current output's shared pointer, so an output swapped out mid-call stays alive until
 * that call ends. DetournementSortie swaps its own output in and puts the previous one back when
 * destroyed.
 */
#include "commun/console.hpp"

#include "commun/texte.hpp"

#include <cstdio>
#include <utility>

#include "commun/verrouille.hpp"

namespace releve::console {
namespace {

class FluxStandard : public Flux {
public:
    void ecrire(std::string_view texte) override { std::fwrite(texte.data(), 1, texte.size(), stdout); }
    void vider() override { std::fflush(stdout); }
};

Verrouille<std::shared_ptr<Flux>>& courant() {
    // A function-local static, built on its first use whatever the order of static initialisation.
    static Verrouille<std::shared_ptr<Flux>> flux(std::make_shared<FluxStandard>());
    return flux;
}

std::shared_ptr<Flux> instantane() { return courant().lire(); }
std::shared_ptr<Flux> echanger(std::shared_ptr<Flux> nouveau) { return courant().echanger(std::move(nouveau)); }

}  // namespace

void ecrire(std::string_view texte) { instantane()->ecrire(texte); }

void ligne(std::string_view texte) {
    auto flux = instantane();
    // Text and line end are joined first so that the line reaches the output in one ecrire call.
    std::string l;
    l.reserve(texte.size() + 1);
    l.append(texte);
    l.push_back('\n');
    flux->ecrire(l);
}

void ligne_echappee(std::string_view texte) { ligne(texte::sauts_echappes(texte)); }

void vider() { instantane()->vider(); }

// echanger hands back the output it replaced, which the destructor restores.
DetournementSortie::DetournementSortie(std::shared_ptr<Flux> flux) : precedent_(echanger(std::move(flux))) {}
DetournementSortie::~DetournementSortie() { echanger(std::move(precedent_)); }

}  // namespace releve::console
