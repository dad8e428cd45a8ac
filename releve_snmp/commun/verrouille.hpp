#pragma once
// A value that several threads read and replace: every access takes one lock, and what is read
// is a copy, so no caller ever holds a reference into it. For the few process-wide values the
// design needs (the console's sink, the hooks, DERNIER_RESULTAT, ENVOIS_REFUSES).
#include <mutex>
#include <utility>

namespace releve {

template <class T>
class Verrouille {
public:
    Verrouille() = default;
    explicit Verrouille(T valeur) : valeur_(std::move(valeur)) {}
    Verrouille(const Verrouille&) = delete;
    Verrouille& operator=(const Verrouille&) = delete;

    T lire() const {
        std::lock_guard verrou(mutex_);
        return valeur_;
    }

    void ecrire(T valeur) {
        std::lock_guard verrou(mutex_);
        valeur_ = std::move(valeur);
    }

    // Puts `valeur` in and gives back the value it replaced.
    T echanger(T valeur) {
        std::lock_guard verrou(mutex_);
        std::swap(valeur_, valeur);
        return valeur;
    }

    // Runs f on the value under the lock (f must not call back into this value).
    template <class F>
    decltype(auto) modifier(F&& f) {
        std::lock_guard verrou(mutex_);
        return std::forward<F>(f)(valeur_);
    }

private:
    mutable std::mutex mutex_;
    T valeur_{};
};

}  // namespace releve
