#include "modes/crochets.hpp"

#include <cerrno>
#include <cstdio>

#include <optional>

#if defined(_WIN32)
#include <windows.h>
#else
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

namespace {

// A real console is read in UTF-16: its own code page need not be UTF-8, and an accented
// company name must reach the document intact. nullopt when standard input is no console
// (redirected input is read as UTF-8 octets below).
std::optional<std::string> lire_ligne_console() {
    const HANDLE entree = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (entree == INVALID_HANDLE_VALUE || entree == nullptr || !GetConsoleMode(entree, &mode)) return std::nullopt;
    std::wstring ligne;
    for (;;) {
        wchar_t tampon[256];
        DWORD lus = 0;
        if (!ReadConsoleW(entree, tampon, 256, &lus, nullptr) || lus == 0) {
            // Ctrl+C ends the read with nothing; the handler thread raises the flag just after.
            Sleep(100);
            break;
        }
        ligne.append(tampon, lus);
        if (ligne.back() == L'\n') break;
    }
    // Ctrl+Z then Enter is the console's end of input.
    if (!ligne.empty() && ligne.front() == L'\x1a') return std::string();
    while (!ligne.empty() && (ligne.back() == L'\n' || ligne.back() == L'\r')) ligne.pop_back();
    if (ligne.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, ligne.data(), static_cast<int>(ligne.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, ligne.data(), static_cast<int>(ligne.size()), utf8.data(), n, nullptr,
                            nullptr);
    }
    return utf8;
}

}  // namespace

std::string question_console(const std::string& texte) {
    console::ecrire(texte);
    console::vider();
    if (auto lue = lire_ligne_console()) {
        verifier_interruption();
        return texte::rogner(*lue);
    }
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
