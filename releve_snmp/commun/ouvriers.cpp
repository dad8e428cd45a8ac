/*
 * Threads wait on travail_ under mutex_, libres_ counting those waiting; confier queues a task and
 * either makes a thread or wakes one. A thread leaves only when fin_ is set and the queue is
 * empty, so the destructor's join waits for every queued task.
 */
#include "commun/ouvriers.hpp"

#include <algorithm>
#include <utility>

namespace releve {

Ouvriers::Ouvriers(std::size_t maximum) : maximum_(std::max<std::size_t>(maximum, 1)) {}

Ouvriers::~Ouvriers() {
    {
        std::lock_guard verrou(mutex_);
        fin_ = true;
    }
    travail_.notify_all();
    for (auto& f : fils_) f.join();
}

void Ouvriers::confier(std::function<void()> tache) {
    std::unique_lock verrou(mutex_);
    taches_.push_back(std::move(tache));
    // Tasks already waiting count against the free threads: each will take one of them.
    if (libres_ < taches_.size() && fils_.size() < maximum_) {
        fils_.emplace_back([this] { travailler(); });
    } else {
        verrou.unlock();
        travail_.notify_one();
    }
}

std::size_t Ouvriers::crees() const {
    std::lock_guard verrou(mutex_);
    return fils_.size();
}

void Ouvriers::travailler() {
    std::unique_lock verrou(mutex_);
    for (;;) {
        ++libres_;
        travail_.wait(verrou, [this] { return fin_ || !taches_.empty(); });
        --libres_;
        if (taches_.empty()) return;
        auto tache = std::move(taches_.front());
        taches_.pop_front();
        verrou.unlock();
        tache();
        verrou.lock();
    }
}

}  // namespace releve
