#include "modes/lectures_simultanees.hpp"

#include <algorithm>
#include <utility>

#include "commun/interruption.hpp"

namespace releve::modes {

LecturesSimultanees::LecturesSimultanees() : moyens_(LECTURES_SIMULTANEES), lecteurs_(LECTURES_SIMULTANEES) {}

LecturesSimultanees::LecturesSimultanees(std::vector<MachineALire> machines) : LecturesSimultanees() {
    for (auto& machine : machines) lancer(std::move(machine));
}

LecturesSimultanees::~LecturesSimultanees() {
    {
        std::lock_guard verrou(mutex_);
        abandon_ = true;
    }
    moyens_.abandonner();
    // lecteurs_ ends next (declared last), running the readings' tasks that remain: each finds
    // the abandon and returns.
}

std::size_t LecturesSimultanees::lancer(MachineALire machine) {
    {
        std::lock_guard verrou(mutex_);
        for (std::size_t i = 0; i < lectures_.size(); ++i)
            if (lectures_[i]->machine.ip == machine.ip) return i;
        auto lecture = std::make_unique<Lecture>();
        lecture->machine = std::move(machine);
        lecture->rang = lectures_.size();
        lectures_.push_back(std::move(lecture));
    }
    // One task per reading; each takes whichever waiting reading comes first at the time.
    try {
        lecteurs_.confier([this] { lire_la_suivante(); });
    } catch (...) {
        // One task fewer: one reading not started yet ends with the failure instead, so that
        // every reading still ends and attendre never waits for nothing.
        std::lock_guard verrou(mutex_);
        for (auto it = lectures_.rbegin(); it != lectures_.rend(); ++it) {
            if ((*it)->commencee) continue;
            (*it)->commencee = (*it)->finie = true;
            (*it)->erreur = std::current_exception();
            break;
        }
    }
    std::lock_guard verrou(mutex_);
    return lectures_.size() - 1;
}

void LecturesSimultanees::ordonner(const std::vector<std::string>& ips) {
    std::lock_guard verrou(mutex_);
    // Ranks below every rank given so far.
    std::size_t rang = 0;
    for (const auto& ip : ips) {
        for (auto& l : lectures_)
            if (l->machine.ip == ip) l->rang = rang;
        ++rang;
    }
    for (auto& l : lectures_)
        if (std::find(ips.begin(), ips.end(), l->machine.ip) == ips.end()) l->rang = rang++;
}

void LecturesSimultanees::lire_la_suivante() {
    Lecture* lecture = nullptr;
    {
        std::lock_guard verrou(mutex_);
        for (auto& l : lectures_)
            if (!l->commencee && (lecture == nullptr || l->rang < lecture->rang)) lecture = l.get();
        if (lecture == nullptr) return;
        lecture->commencee = true;
    }
    std::optional<lecture::FicheMachine> fiche;
    std::exception_ptr erreur;
    try {
        {
            std::lock_guard verrou(mutex_);
            if (abandon_) throw Interruption{};
        }
        verifier_interruption();
        fiche = lecture::lire_machine(
            lecture->machine.ip, lecture->machine.reglages,
            [this, lecture] {
                bool reveiller = false;
                {
                    std::lock_guard verrou(mutex_);
                    ++lecture->racines_lues;
                    reveiller = lecture->attendue;
                }
                // Only the thread waiting for this very reading is woken, and after the lock
                // is let go: four readings' steps would otherwise wake it thousands of times
                // for nothing, each time right into a held lock.
                if (reveiller) change_.notify_all();
            },
            &moyens_);
    } catch (...) {
        erreur = std::current_exception();
    }
    std::lock_guard verrou(mutex_);
    lecture->fiche = std::move(fiche);
    lecture->erreur = erreur;
    lecture->finie = true;
    change_.notify_all();
}

lecture::FicheMachine LecturesSimultanees::attendre(std::size_t i, const std::function<void()>& progres) {
    std::unique_lock verrou(mutex_);
    Lecture& lecture = *lectures_.at(i);
    lecture.attendue = true;
    std::size_t montrees = 0;
    for (;;) {
        change_.wait(verrou, [&] { return lecture.finie || lecture.racines_lues > montrees; });
        const std::size_t lues = lecture.racines_lues;
        const bool finie = lecture.finie;
        verrou.unlock();
        // Printed without the lock: the readings go on meanwhile.
        for (; montrees < lues; ++montrees)
            if (progres) progres();
        verrou.lock();
        if (finie) break;
    }
    lecture.attendue = false;
    if (lecture.erreur) std::rethrow_exception(lecture.erreur);
    return std::move(*lecture.fiche);
}

bool LecturesSimultanees::lue(std::size_t i) {
    std::lock_guard verrou(mutex_);
    Lecture& lecture = *lectures_.at(i);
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
