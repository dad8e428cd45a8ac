#pragma once
// Process-wide replaceable operations ("hooks").
//
// The design needs exactly four of them, each declared next to the code it serves:
//   - the console output            commun/console.hpp   (replaced by the window program for a
//                                                          run, and by resume_texte for one summary)
//   - the status hook ETAT           modes/crochets.hpp   (replaced by the window's worker thread)
//   - the question hook _question    modes/crochets.hpp   (replaced by the window's worker thread)
//   - plage_locale                   reseau/plage.hpp     (replaced by the window's --plage, and tests)
// Any thread may call a hook; a replacement is made through Crochet::Remplacement, an RAII guard
// that puts the previous operation back when it ends, also on failure. Calls take a snapshot of
// the current operation under a lock, so a replacement never races with a call in progress.
#include <functional>
#include <memory>
#include <utility>

#include "commun/verrouille.hpp"

namespace releve {

template <class Signature>
class Crochet;

template <class R, class... A>
class Crochet<R(A...)> {
public:
    using Fonction = std::function<R(A...)>;

    explicit Crochet(Fonction defaut) : courante_(std::make_shared<const Fonction>(std::move(defaut))) {}
    Crochet(const Crochet&) = delete;
    Crochet& operator=(const Crochet&) = delete;

    R operator()(A... args) const {
        auto f = instantane();
        return (*f)(std::forward<A>(args)...);
    }

    std::shared_ptr<const Fonction> instantane() const { return courante_.lire(); }

    // Replaces the operation and gives back the previous one.
    std::shared_ptr<const Fonction> echanger(std::shared_ptr<const Fonction> nouvelle) {
        return courante_.echanger(std::move(nouvelle));
    }

    // Replacement for a scope: restores the previous operation when it ends.
    class Remplacement {
    public:
        Remplacement(Crochet& crochet, Fonction f)
            : crochet_(crochet), precedente_(crochet.echanger(std::make_shared<const Fonction>(std::move(f)))) {}
        ~Remplacement() { crochet_.echanger(std::move(precedente_)); }
        Remplacement(const Remplacement&) = delete;
        Remplacement& operator=(const Remplacement&) = delete;

    private:
        Crochet& crochet_;
        std::shared_ptr<const Fonction> precedente_;
    };

private:
    Verrouille<std::shared_ptr<const Fonction>> courante_;
};

}  // namespace releve
