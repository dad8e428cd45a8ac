// The console on Linux and macOS: reading a line, Ctrl+C.
#include <cerrno>
#include <string>

#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include "commun/interruption.hpp"
#include "commun/plateforme.hpp"

namespace releve::plateforme {

// The terminal shows UTF-8 as it is.
void preparer_console() {
    // A console that went away ("releve_snmp ... | head -3") must not end the run before its
    // file is written: writes to it then fail quietly instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> arguments_utf8(int argc, char** argv) {
    if (argc < 2 || !argv) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

namespace {

// Waits until standard input can be read. A Ctrl+C at any moment, also one that came before
// the question or just before the wait, ends it by Interruption: SIGINT is held back from the
// look at the flag until pselect lets it in, atomically, for the wait itself.
void attendre_entree() {
    sigset_t sigint, avant;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sigint, &avant);
    while (!interruption_demandee()) {
        fd_set lecture;
        FD_ZERO(&lecture);
        FD_SET(STDIN_FILENO, &lecture);
        const int r = pselect(STDIN_FILENO + 1, &lecture, nullptr, nullptr, nullptr, &avant);
        if (r > 0 || (r < 0 && errno != EINTR)) break;  // readable, or a failure the read will tell
    }
    pthread_sigmask(SIG_SETMASK, &avant, nullptr);
    verifier_interruption();
}

}  // namespace

// Reads the descriptor itself, one octet at a time: stdio's buffer could hold the next answers
// while the wait above looks at an empty descriptor.
std::string lire_ligne_entree() {
    std::string ligne;
    for (;;) {
        attendre_entree();
        char c = 0;
        const auto n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            if (c == '\n') break;
            ligne.push_back(c);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        break;  // end of input, or an input that cannot be read: nobody can answer
    }
    return ligne;
}

struct GardeInterruption::Precedent {
    bool arret_aussi = false;
    struct sigaction interruption {}, arret {}, raccroche {};
};

GardeInterruption::GardeInterruption(bool arret_aussi) : precedent_(std::make_unique<Precedent>()) {
    annuler_interruption();
    precedent_->arret_aussi = arret_aussi;
    struct sigaction action {};
    action.sa_handler = [](int) { demander_interruption(); };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read waiting for an answer must return
    sigaction(SIGINT, &action, &precedent_->interruption);
    if (arret_aussi) {
        sigaction(SIGTERM, &action, &precedent_->arret);
        sigaction(SIGHUP, &action, &precedent_->raccroche);
    }
}

GardeInterruption::~GardeInterruption() {
    sigaction(SIGINT, &precedent_->interruption, nullptr);
    if (precedent_->arret_aussi) {
        sigaction(SIGTERM, &precedent_->arret, nullptr);
        sigaction(SIGHUP, &precedent_->raccroche, nullptr);
    }
    annuler_interruption();
}

}  // namespace releve::plateforme
