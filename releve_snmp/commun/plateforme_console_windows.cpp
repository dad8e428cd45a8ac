// The console on Windows: wide command line and console input, UTF-8 output, Ctrl+C.
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "commun/interruption.hpp"
#include "commun/plateforme.hpp"
#include "commun/systeme_windows.hpp"

#include <shellapi.h>

namespace releve::plateforme {

void preparer_console() { SetConsoleOutputCP(CP_UTF8); }

std::vector<std::string> arguments_utf8(int argc, char** argv) {
    int n = 0;
    if (LPWSTR* larges = CommandLineToArgvW(GetCommandLineW(), &n)) {
        std::vector<std::string> r;
        for (int i = 1; i < n; ++i) r.push_back(utf8_depuis_utf16(larges[i]));
        LocalFree(larges);
        return r;
    }
    if (argc < 2 || !argv) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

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

struct GardeInterruption::Precedent {
    bool arret_aussi = false;
};

namespace {

// Set while a guard that also takes the system's stop requests is in place.
HANDLE g_fin_de_garde = nullptr;

BOOL WINAPI gestionnaire_windows(DWORD evenement) {
    if (evenement != CTRL_C_EVENT && evenement != CTRL_BREAK_EVENT) return FALSE;
    demander_interruption();
    return TRUE;
}

BOOL WINAPI gestionnaire_arret_windows(DWORD evenement) {
    if (evenement == CTRL_C_EVENT || evenement == CTRL_BREAK_EVENT) return gestionnaire_windows(evenement);
    if (evenement != CTRL_CLOSE_EVENT && evenement != CTRL_LOGOFF_EVENT && evenement != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    demander_interruption();
    // The system ends the process when this returns: wait for the run to finish its work.
    if (g_fin_de_garde) WaitForSingleObject(g_fin_de_garde, 5000);
    return TRUE;
}

}  // namespace

GardeInterruption::GardeInterruption(bool arret_aussi) : precedent_(std::make_unique<Precedent>()) {
    annuler_interruption();
    precedent_->arret_aussi = arret_aussi;
    if (arret_aussi) {
        g_fin_de_garde = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(&gestionnaire_arret_windows, TRUE);
    } else {
        SetConsoleCtrlHandler(&gestionnaire_windows, TRUE);
    }
}

GardeInterruption::~GardeInterruption() {
    if (precedent_->arret_aussi) {
        if (g_fin_de_garde) SetEvent(g_fin_de_garde);
        SetConsoleCtrlHandler(&gestionnaire_arret_windows, FALSE);
    } else {
        SetConsoleCtrlHandler(&gestionnaire_windows, FALSE);
    }
    annuler_interruption();
}

}  // namespace releve::plateforme
