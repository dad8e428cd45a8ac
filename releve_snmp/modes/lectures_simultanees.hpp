#pragma once
// Machine readings that overlap while the console shows them one after the other.
//
// Up to LECTURES_SIMULTANEES machines are read at once, each by lire_machine on a thread of a
// pool made for the run (each reading with its own client and its own pool of walks, as when
// they came one by one), in the order given. The caller takes the machines back in that order
// with attendre, and prints exactly what it printed when they were read one by one: the
// progress of the machine it shows comes live, and a machine read ahead shows all the progress
// made so far at once when its turn comes.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>

#include "lecture/fiche.hpp"
#include "snmp/reglages.hpp"

namespace releve::modes {

inline constexpr std::size_t LECTURES_SIMULTANEES = 4;

struct MachineALire {
    std::string ip;
    snmp::ReglagesSnmp reglages;
};

class LecturesSimultanees {
public:
    // Starts the readings at once.
    explicit LecturesSimultanees(std::vector<MachineALire> machines);
    // Readings not started yet are dropped; those under way are waited for (a Ctrl+C ends them
    // within a wait slice), so that no reading outlives the run.
    ~LecturesSimultanees();
    LecturesSimultanees(const LecturesSimultanees&) = delete;
    LecturesSimultanees& operator=(const LecturesSimultanees&) = delete;

    // Machine i's record, once read, calling progres (on this thread) once for each root read
    // so far and then for each one as it is read. Throws what the reading threw (Interruption
    // included). Each machine is taken once, in order.
    lecture::FicheMachine attendre(std::size_t i, const std::function<void()>& progres = {});

    // Whether machine i's reading has already ended with its record or an error of its own (not
    // by an interruption): then attendre(i) returns at once. Does not wait. After a Ctrl+C, the
    // machines read ahead of the one shown are kept this way.
    bool lue(std::size_t i);

private:
    struct Lecture {
        std::mutex mutex;
        std::condition_variable change;
        std::size_t racines_lues = 0;
        bool finie = false;
        std::optional<lecture::FicheMachine> fiche;
        std::exception_ptr erreur;
    };

    std::vector<std::shared_ptr<Lecture>> lectures_;
    std::shared_ptr<std::atomic<bool>> abandon_;
    asio::thread_pool pool_;
};

}  // namespace releve::modes
