// The console side of the platform: arguments, code page, reading a line, Ctrl+C.
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "commun/interruption.hpp"
#include "commun/plateforme.hpp"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#else
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>
#endif

namespace releve::plateforme {

void preparer_console() {
#if defined(_WIN32)
    SetConsoleOutputCP(CP_UTF8);
#else
    // A console that went away ("releve_snmp ... | head -3") must not end the run before its
    // file is written: writes to it then fail quietly instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
#endif
}

std::vector<std::string> arguments_utf8(int argc, char** argv) {
#if defined(_WIN32)
    int n = 0;
    if (LPWSTR* larges = CommandLineToArgvW(GetCommandLineW(), &n)) {
        std::vector<std::string> r;
        for (int i = 1; i < n; ++i) r.push_back(utf8_depuis_utf16(larges[i]));
        LocalFree(larges);
        return r;
    }
#endif
    if (argc < 2 || !argv) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

#if defined(_WIN32)

namespace {

// nullopt when standard input is no console (redirected input is read as octets instead).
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
    return utf8_depuis_utf16(ligne);
}

}  // namespace

std::string lire_ligne_entree() {
    if (auto lue = lire_ligne_console()) return *lue;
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
    return ligne;
}

struct GardeInterruption::Precedent {};

namespace {

BOOL WINAPI gestionnaire_windows(DWORD evenement) {
    if (evenement != CTRL_C_EVENT && evenement != CTRL_BREAK_EVENT) return FALSE;
    demander_interruption();
    return TRUE;
}

}  // namespace

GardeInterruption::GardeInterruption() {
    annuler_interruption();
    SetConsoleCtrlHandler(&gestionnaire_windows, TRUE);
}

GardeInterruption::~GardeInterruption() {
    SetConsoleCtrlHandler(&gestionnaire_windows, FALSE);
    annuler_interruption();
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
    struct sigaction action {};
};

GardeInterruption::GardeInterruption() : precedent_(std::make_unique<Precedent>()) {
    annuler_interruption();
    struct sigaction action {};
    action.sa_handler = [](int) { demander_interruption(); };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read waiting for an answer must return
    sigaction(SIGINT, &action, &precedent_->action);
}

GardeInterruption::~GardeInterruption() {
    sigaction(SIGINT, &precedent_->action, nullptr);
    annuler_interruption();
}

#endif

}  // namespace releve::plateforme
