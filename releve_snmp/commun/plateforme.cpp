#include "commun/plateforme.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <random>
#include <utility>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "commun/erreurs.hpp"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#include <climits>
#else
#include <climits>
#include <unistd.h>
#endif
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace releve::plateforme {

namespace fs = std::filesystem;

fs::path dossier_du_programme() {
#if defined(_WIN32)
    std::vector<wchar_t> tampon(32768);
    const DWORD n = GetModuleFileNameW(nullptr, tampon.data(), static_cast<DWORD>(tampon.size()));
    if (n > 0 && n < tampon.size()) return fs::path(std::wstring(tampon.data(), n)).parent_path();
#elif defined(__APPLE__)
    uint32_t taille = 0;
    _NSGetExecutablePath(nullptr, &taille);
    std::vector<char> tampon(taille + 1);
    if (_NSGetExecutablePath(tampon.data(), &taille) == 0) {
        std::error_code ec;
        auto reel = fs::canonical(tampon.data(), ec);
        return (ec ? fs::path(tampon.data()) : reel).parent_path();
    }
#else
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path();
#endif
    return fs::current_path();
}

std::optional<fs::path> dossier_personnel() {
#if defined(_WIN32)
    if (const wchar_t* p = _wgetenv(L"USERPROFILE"); p && *p) return fs::path(p);
#else
    if (const char* p = std::getenv("HOME"); p && *p) return fs::path(p);
#endif
    return std::nullopt;
}

std::string texte_chemin(const fs::path& chemin) {
    const auto u8 = chemin.u8string();
    return std::string(u8.begin(), u8.end());
}

fs::path chemin_depuis_texte(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

void creer_dossier(const fs::path& dossier) {
    std::error_code ec;
    fs::create_directories(dossier, ec);
    if (ec) throw Erreur("impossible de créer le dossier « " + texte_chemin(dossier) + " » : " + ec.message());
}

namespace {

// What the calling thread runs when it ends, the last registered first.
struct FinDuFil {
    void (*fin)(void*);
    void* donnee;
    FinDuFil* suivante;
};

void executer_fins(FinDuFil* f) {
    while (f != nullptr) {
        f->fin(f->donnee);
        delete std::exchange(f, f->suivante);
    }
}

#if defined(_WIN32)
// A fiber-local slot's callback runs at the end of the thread, after the C runtime's
// thread-local storage is gone, and touches none of it: the list lives on the heap.
void WINAPI fins_du_fil(void* liste) { executer_fins(static_cast<FinDuFil*>(liste)); }
#else
struct FinsDuFil {
    FinDuFil* liste = nullptr;
    ~FinsDuFil() { executer_fins(liste); }
};
#endif

}  // namespace

void a_la_fin_du_fil(void (*fin)(void*), void* donnee) {
#if defined(_WIN32)
    static const DWORD emplacement = FlsAlloc(&fins_du_fil);
    if (emplacement == FLS_OUT_OF_INDEXES) return;  // kept until the program ends
    auto* f = new FinDuFil{fin, donnee, static_cast<FinDuFil*>(FlsGetValue(emplacement))};
    if (!FlsSetValue(emplacement, f)) {
        f->suivante = nullptr;
        delete f;
    }
#else
    thread_local FinsDuFil fins;
    fins.liste = new FinDuFil{fin, donnee, fins.liste};
#endif
}

std::string lire_fichier(const fs::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    if (!f) throw std::runtime_error("impossible d'ouvrir le fichier " + texte_chemin(chemin));
    std::ostringstream tout;
    tout << f.rdbuf();
    if (f.bad()) throw std::runtime_error("impossible de lire le fichier " + texte_chemin(chemin));
    return tout.str();
}

std::string lire_debut_fichier(const fs::path& chemin, std::size_t au_plus) {
    std::ifstream f(chemin, std::ios::binary);
    if (!f) throw std::runtime_error("impossible d'ouvrir le fichier " + texte_chemin(chemin));
    std::string octets;
    char morceau[65536];
    while (octets.size() < au_plus && f) {
        f.read(morceau, static_cast<std::streamsize>(std::min<std::size_t>(sizeof morceau, au_plus - octets.size())));
        octets.append(morceau, static_cast<std::size_t>(f.gcount()));
    }
    if (f.bad()) throw std::runtime_error("impossible de lire le fichier " + texte_chemin(chemin));
    return octets;
}

#if defined(_WIN32)
std::string utf8_depuis_utf16(std::wstring_view texte) {
    if (texte.empty()) return {};
    const auto longueur = static_cast<int>(texte.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, texte.data(), longueur, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string r(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, texte.data(), longueur, r.data(), n, nullptr, nullptr);
    return r;
}

std::wstring utf16_depuis_utf8(std::string_view texte) {
    if (texte.empty()) return {};
    const auto longueur = static_cast<int>(texte.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, texte.data(), longueur, nullptr, 0);
    if (n <= 0) return {};
    std::wstring r(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, texte.data(), longueur, r.data(), n);
    return r;
}
#endif

std::optional<std::string> variable_environnement(const char* nom) {
#if defined(_WIN32)
    // The wide form, so that a value outside the ANSI code page survives.
    const wchar_t* v = _wgetenv(utf16_depuis_utf8(nom).c_str());
    if (!v) return std::nullopt;
    return utf8_depuis_utf16(v);
#else
    const char* v = std::getenv(nom);
    if (!v) return std::nullopt;
    return std::string(v);
#endif
}

std::string nom_machine() {
#if defined(_WIN32)
    wchar_t tampon[256];
    DWORD taille = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, tampon, &taille)) return {};
    return utf8_depuis_utf16(std::wstring_view(tampon, taille));
#else
    char tampon[256] = {};
    if (gethostname(tampon, sizeof tampon - 1) != 0) return {};
    return tampon;
#endif
}

std::string description_systeme() {
#if defined(_WIN32)
    // GetVersionEx lies about releases after 8.1; RtlGetVersion does not.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    std::string version = "?";
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        auto f = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        if (f && f(&v) == 0) {
            version = std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
                      std::to_string(v.dwBuildNumber);
        }
    }
    SYSTEM_INFO si{};
    GetNativeSystemInfo(&si);
    const char* machine = si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64   ? "ARM64"
                          : si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? "AMD64"
                                                                                     : "x86";
    return "Windows-" + version + "-" + machine;
#else
    struct utsname u {};
    if (uname(&u) != 0) return "inconnu";
    std::string r = std::string(u.sysname) + "-" + u.release + "-" + u.version + "-" + u.machine;
    for (char& c : r) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return r;
#endif
}

std::string horodatage_maintenant() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char tampon[32];
    std::strftime(tampon, sizeof tampon, "%Y-%m-%d_%H%M%S", &local);
    return tampon;
}

}  // namespace releve::plateforme
