#pragma once
// The one channel from a run's worker thread to the window: a queue without bound that any
// thread posts to without ever waiting, and that only the GUI thread empties, every 100 ms.
// The way back is the one-shot question exchange, which the worker waits on.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commun/console.hpp"

namespace releve::fenetre {

// One question of a run: the GUI thread fills the slot, then signals; the worker reads the
// slot only once signalled. Used once.
class EchangeQuestion {
public:
    void repondre(std::string reponse) {
        {
            std::lock_guard verrou(mutex_);
            reponse_ = std::move(reponse);
            signale_ = true;
        }
        condition_.notify_all();
    }
    // Waits without limit: the dialog stays open as long as the user needs.
    std::string attendre() {
        std::unique_lock verrou(mutex_);
        condition_.wait(verrou, [this] { return signale_; });
        return reponse_.value_or(std::string());
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool signale_ = false;
    std::optional<std::string> reponse_;
};

namespace message {
struct Log {  // console text of the run, for the detail pane
    std::string texte;
};
struct Etat {  // a status text
    std::string texte;
};
struct Question {
    std::string texte;  // already reworded for a dialog
    std::shared_ptr<EchangeQuestion> echange;
};
struct Fin {};  // the run returned, whatever its status
struct Erreur {  // the run failed with this message
    std::string texte;
};
}  // namespace message

using Message = std::variant<message::Log, message::Etat, message::Question, message::Fin, message::Erreur>;

class FileMessages {
public:
    void poster(Message m) {
        std::lock_guard verrou(mutex_);
        file_.push_back(std::move(m));
    }
    // The oldest message, or nothing; never waits.
    std::optional<Message> prendre() {
        std::lock_guard verrou(mutex_);
        if (file_.empty()) return std::nullopt;
        Message m = std::move(file_.front());
        file_.pop_front();
        return m;
    }

private:
    std::mutex mutex_;
    std::deque<Message> file_;
};

// The console output of a run: every piece written becomes one log message, in order, line
// ends included, so the detail pane reads like a console.
class EcrivainFile : public console::Flux {
public:
    explicit EcrivainFile(std::shared_ptr<FileMessages> file) : file_(std::move(file)) {}
    void ecrire(std::string_view texte) override {
        if (!texte.empty()) file_->poster(message::Log{std::string(texte)});
    }
    void vider() override {}

private:
    std::shared_ptr<FileMessages> file_;
};

}  // namespace releve::fenetre
