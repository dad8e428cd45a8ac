#include "commun/console.hpp"

#include "commun/texte.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

namespace releve::console {
namespace {

class FluxStandard : public Flux {
public:
    void ecrire(std::string_view texte) override { std::fwrite(texte.data(), 1, texte.size(), stdout); }
    void vider() override { std::fflush(stdout); }
};

std::mutex g_mutex;
std::shared_ptr<Flux>& courant() {
    static std::shared_ptr<Flux> flux = std::make_shared<FluxStandard>();
    return flux;
}

std::shared_ptr<Flux> instantane() {
    std::lock_guard verrou(g_mutex);
    return courant();
}

std::shared_ptr<Flux> echanger(std::shared_ptr<Flux> nouveau) {
    std::lock_guard verrou(g_mutex);
    std::swap(courant(), nouveau);
    return nouveau;
}

}  // namespace

void ecrire(std::string_view texte) { instantane()->ecrire(texte); }

void ligne(std::string_view texte) {
    auto flux = instantane();
    std::string l;
    l.reserve(texte.size() + 1);
    l.append(texte);
    l.push_back('\n');
    flux->ecrire(l);
}

void ligne_echappee(std::string_view texte) { ligne(texte::sauts_echappes(texte)); }

void vider() { instantane()->vider(); }

DetournementSortie::DetournementSortie(std::shared_ptr<Flux> flux) : precedent_(echanger(std::move(flux))) {}
DetournementSortie::~DetournementSortie() { echanger(std::move(precedent_)); }

}  // namespace releve::console
