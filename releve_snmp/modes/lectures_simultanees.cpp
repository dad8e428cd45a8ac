#include "modes/lectures_simultanees.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include <asio/post.hpp>

#include "commun/interruption.hpp"
#include "lecture/machine.hpp"

namespace releve::modes {

LecturesSimultanees::LecturesSimultanees(std::vector<MachineALire> machines)
    : abandon_(std::make_shared<std::atomic<bool>>(false)),
      pool_(std::max<std::size_t>(1, std::min(LECTURES_SIMULTANEES, machines.size()))) {
    for (auto& machine : machines) {
        auto lecture = std::make_shared<Lecture>();
        lectures_.push_back(lecture);
        asio::post(pool_, [lecture, machine = std::move(machine), abandon = abandon_] {
            std::optional<lecture::FicheMachine> fiche;
            std::exception_ptr erreur;
            try {
                if (abandon->load()) throw Interruption{};
                verifier_interruption();
                fiche = lecture::lire_machine(machine.ip, machine.reglages, [&lecture] {
                    std::lock_guard verrou(lecture->mutex);
                    ++lecture->racines_lues;
                    lecture->change.notify_all();
                });
            } catch (...) {
                erreur = std::current_exception();
            }
            std::lock_guard verrou(lecture->mutex);
            lecture->fiche = std::move(fiche);
            lecture->erreur = erreur;
            lecture->finie = true;
            lecture->change.notify_all();
        });
    }
}

LecturesSimultanees::~LecturesSimultanees() {
    abandon_->store(true);
    pool_.join();
}

lecture::FicheMachine LecturesSimultanees::attendre(std::size_t i, const std::function<void()>& progres) {
    Lecture& lecture = *lectures_.at(i);
    std::size_t montrees = 0;
    for (;;) {
        std::unique_lock verrou(lecture.mutex);
        lecture.change.wait(verrou, [&] { return lecture.finie || lecture.racines_lues > montrees; });
        const std::size_t lues = lecture.racines_lues;
        const bool finie = lecture.finie;
        verrou.unlock();
        // Printed without the lock: the reading goes on meanwhile.
        for (; montrees < lues; ++montrees)
            if (progres) progres();
        if (finie) break;
    }
    std::lock_guard verrou(lecture.mutex);
    if (lecture.erreur) std::rethrow_exception(lecture.erreur);
    return std::move(*lecture.fiche);
}

bool LecturesSimultanees::lue(std::size_t i) {
    Lecture& lecture = *lectures_.at(i);
    std::lock_guard verrou(lecture.mutex);
    if (!lecture.finie) return false;
    if (!lecture.erreur) return true;
    try {
        std::rethrow_exception(lecture.erreur);
    } catch (const Interruption&) {
        return false;
    } catch (...) {
        return true;
    }
}

}  // namespace releve::modes
