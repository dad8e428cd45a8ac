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

std::timed_mutex& verrou_ecritures() {
    static std::timed_mutex verrou;
    return verrou;
}

std::string octets_du_texte(std::string_view contenu) {
    std::string octets;
#if defined(_WIN32)
    octets.reserve(contenu.size() + contenu.size() / 16);
    for (char c : contenu) {
        if (c == '\n') octets.push_back('\r');
        octets.push_back(c);
    }
#else
    octets.assign(contenu);
#endif
    return octets;
}

std::string suffixe_aleatoire() {
    static constexpr char chiffres[] = "0123456789abcdef";
    thread_local std::mt19937_64 generateur{std::random_device{}()};
    std::string r;
    auto n = generateur();
    for (int i = 0; i < 12; ++i, n >>= 4) r.push_back(chiffres[n & 0xF]);
    return r;
}

// The message names the file that was meant, as for any file that cannot be written.
[[noreturn]] void echec_ecriture(const fs::path& chemin) {
    throw std::runtime_error("impossible d'écrire le fichier " + texte_chemin(chemin));
}

// Candidate names: base.ext, base_2.ext, base_3.ext...
fs::path candidat(const fs::path& dossier, std::string_view base, std::string_view extension, int n) {
    std::string nom(base);
    // Appended piece by piece: GCC 12 at -O3 warns falsely on "_" + std::string (-Wrestrict).
    if (n > 1) nom.append("_").append(std::to_string(n));
    nom += extension;
    return dossier / chemin_depuis_texte(nom);
}

// Enough for every run of one second on one computer; past it something is wrong with the folder.
constexpr int ESSAIS_DE_NOMS = 1000;

#if !defined(_WIN32)
[[noreturn]] void abandonner(const fs::path& temporaire, const fs::path& premier) {
    ::unlink(temporaire.c_str());
    echec_ecriture(premier);
}
#endif

}  // namespace

bool retenir_ecritures(std::chrono::milliseconds limite) { return verrou_ecritures().try_lock_for(limite); }

fs::path ecrire_fichier_nouveau(const fs::path& dossier, std::string_view base, std::string_view extension,
                                std::string_view contenu) {
    const fs::path premier = candidat(dossier, base, extension, 1);
    const std::string octets = octets_du_texte(contenu);
    std::lock_guard ecriture(verrou_ecritures());
    std::string nom_temporaire(".");
    nom_temporaire.append(base).append(".").append(suffixe_aleatoire()).append(".tmp");
    const fs::path temporaire = dossier / chemin_depuis_texte(nom_temporaire);
#if defined(_WIN32)
    const HANDLE h = CreateFileW(temporaire.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) echec_ecriture(premier);
    bool erreur = false;
    for (std::size_t fait = 0; fait < octets.size() && !erreur;) {
        DWORD ecrits = 0;
        const auto morceau = static_cast<DWORD>(std::min<std::size_t>(octets.size() - fait, 1u << 20));
        if (!WriteFile(h, octets.data() + fait, morceau, &ecrits, nullptr) || ecrits == 0) erreur = true;
        fait += ecrits;
    }
    if (!erreur && !FlushFileBuffers(h)) erreur = true;
    if (!CloseHandle(h)) erreur = true;
    if (erreur) {
        DeleteFileW(temporaire.c_str());
        echec_ecriture(premier);
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken: exclusive.
    for (int n = 1; n <= ESSAIS_DE_NOMS; ++n) {
        const auto chemin = candidat(dossier, base, extension, n);
        if (MoveFileExW(temporaire.c_str(), chemin.c_str(), MOVEFILE_WRITE_THROUGH)) return chemin;
        const DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) {
            DeleteFileW(temporaire.c_str());
            echec_ecriture(premier);
        }
    }
    DeleteFileW(temporaire.c_str());
    echec_ecriture(premier);
#else
    const int fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) echec_ecriture(premier);
    bool erreur = false;
    for (std::size_t fait = 0; fait < octets.size() && !erreur;) {
        const auto n = ::write(fd, octets.data() + fait, octets.size() - fait);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) erreur = true;
        else fait += static_cast<std::size_t>(n);
    }
    // On a full disk some file systems only fail here, when the data really go down.
    if (!erreur && ::fsync(fd) != 0) erreur = true;
    if (::close(fd) != 0) erreur = true;
    if (erreur) abandonner(temporaire, premier);
    for (int n = 1; n <= ESSAIS_DE_NOMS; ++n) {
        const auto chemin = candidat(dossier, base, extension, n);
        // A hard link takes a name only when it is free, atomically.
        if (::link(temporaire.c_str(), chemin.c_str()) == 0) {
            ::unlink(temporaire.c_str());
            return chemin;
        }
        if (errno == EEXIST) continue;
        if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) abandonner(temporaire, premier);
        // A file system without hard links (FAT on a USB key...): the name is reserved by an
        // exclusive creation, then the finished file takes its place.
        const int reserve = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (reserve < 0) {
            if (errno == EEXIST) continue;
            abandonner(temporaire, premier);
        }
        ::close(reserve);
        if (::rename(temporaire.c_str(), chemin.c_str()) != 0) {
            ::unlink(chemin.c_str());
            abandonner(temporaire, premier);
        }
        return chemin;
    }
    abandonner(temporaire, premier);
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
