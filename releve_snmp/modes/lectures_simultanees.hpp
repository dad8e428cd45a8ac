#pragma once
// Machine readings that overlap while the console shows them one after the other.
//
// Up to LECTURES_SIMULTANEES machines are read at once, each by lire_machine on a worker of the
// run, and every walk of every reading runs on the run's one pool of walk workers with a socket
// lent from the run's one reserve (lecture::MoyensLecture). Readings may be started while a
// sweep is still waiting for silent addresses, in the order the devices answer; the caller then
// gives the order it shows them in, which the readings not started yet follow. The caller
// takes the machines back with attendre and prints exactly what it printed when they were read
// one by one: the progress of the machine it shows comes live, and a machine read ahead shows
// all the progress made so far at once when its turn comes.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commun/ouvriers.hpp"
#include "lecture/fiche.hpp"
#include "lecture/machine.hpp"
#include "snmp/reglages.hpp"

namespace releve::modes {

inline constexpr std::size_t LECTURES_SIMULTANEES = 4;

struct MachineALire {
    std::string ip;
    snmp::ReglagesSnmp reglages;
};

class LecturesSimultanees {
public:
    LecturesSimultanees();
    // Starts the readings at once, in this order.
    explicit LecturesSimultanees(std::vector<MachineALire> machines);
    // Readings not started yet are dropped; those under way are ended at their next exchange
    // and waited for (a Ctrl+C ends them within a wait slice), so that no reading outlives the
    // run.
    ~LecturesSimultanees();
    LecturesSimultanees(const LecturesSimultanees&) = delete;
    LecturesSimultanees& operator=(const LecturesSimultanees&) = delete;

    // Queues the reading of a machine and gives its number. An address already queued keeps its
    // reading (and its settings), and its number is given again.
    std::size_t lancer(MachineALire machine);
    // Readings not started yet start in this order of addresses from now on, before any other.
    void ordonner(const std::vector<std::string>& ips);

    // Machine i's record, once read, calling progres (on this thread) once for each step read
    // so far and then for each one as it is read. Throws what the reading threw (Interruption
    // included). Each machine is taken once.
    lecture::FicheMachine attendre(std::size_t i, const std::function<void()>& progres = {});

    // Whether machine i's reading has already ended with its record or an error of its own (not
    // by an interruption): then attendre(i) returns at once. Does not wait. After a Ctrl+C, the
    // machines read ahead of the one shown are kept this way.
    bool lue(std::size_t i);

private:
    struct Lecture {
        MachineALire machine;
        std::size_t rang = 0;      // the lowest waiting rank starts first
        bool commencee = false;
        std::size_t racines_lues = 0;
        bool finie = false;
        bool attendue = false;     // a thread is in attendre for it
        std::optional<lecture::FicheMachine> fiche;
        std::exception_ptr erreur;
    };

    void lire_la_suivante();

    mutable std::mutex mutex_;
    std::condition_variable change_;
    std::vector<std::unique_ptr<Lecture>> lectures_;
    bool abandon_ = false;
    // Declared last: their workers end first, while everything above is still there.
    lecture::MoyensLecture moyens_;
    Ouvriers lecteurs_;
};

}  // namespace releve::modes
