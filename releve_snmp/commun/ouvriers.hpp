#pragma once
// A pool of worker threads that grows with the work, up to a maximum: a thread is made only when
// a task finds every existing one busy, and then stays for the pool's life. A run that lends its
// workers to many readings thus makes as many threads as ever work at once, not one set per
// reading.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace releve {

class Ouvriers {
public:
    explicit Ouvriers(std::size_t maximum);
    // Runs every task already handed over, then joins the threads.
    ~Ouvriers();
    Ouvriers(const Ouvriers&) = delete;
    Ouvriers& operator=(const Ouvriers&) = delete;

    // Tasks start in the order given. A task must not throw. Throws (and the task is not
    // handed over) only when no thread can be made at all.
    void confier(std::function<void()> tache);
    // Threads made so far. Only the tests ask, to check that the pool stays within its maximum.
    std::size_t crees() const;

private:
    void travailler();

    const std::size_t maximum_;
    mutable std::mutex mutex_;
    std::condition_variable travail_;
    std::deque<std::function<void()>> taches_;
    std::vector<std::thread> fils_;
    std::size_t libres_ = 0;
    bool fin_ = false;
};

}  // namespace releve
