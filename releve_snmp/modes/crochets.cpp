#include "modes/crochets.hpp"

#include <cerrno>
#include <cstdio>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>
#endif

#include "commun/console.hpp"
#include "commun/interruption.hpp"
#include "commun/texte.hpp"

namespace releve::modes {

Crochet<void(const std::string&)> ETAT{[](const std::string&) {}};
Crochet<std::string(const std::string&)> _question{question_console};

#if defined(_WIN32)

std::string question_console(const std::string& texte) {
    console::ecrire(texte);
    console::vider();
    // A failed read after an earlier Ctrl+C must not hide the next answer.
    std::clearerr(stdin);
    std::string ligne;
    for (;;) {
        const int c = std::getc(stdin);
        if (c == EOF) {
            if (std::ferror(stdin) && interruption_demandee()) throw Interruption{};
            if (std::ferror(stdin) && errno == EINTR) {
                std::clearerr(stdin);
                continue;
            }
            break;
        }
        if (c == '\n') break;
        ligne.push_back(static_cast<char>(c));
    }
    verifier_interruption();
    return texte::rogner(ligne);
}

#else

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
std::string question_console(const std::string& texte) {
    console::ecrire(texte);
    console::vider();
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
    verifier_interruption();
    return texte::rogner(ligne);
}

#endif

}  // namespace releve::modes
