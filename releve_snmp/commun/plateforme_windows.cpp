// The platform services on Windows: wide (UTF-16) system calls, UTF-8 everywhere else.
#include "commun/plateforme.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/plateforme_interne.hpp"
#include "commun/systeme_windows.hpp"

#include <aclapi.h>

namespace releve::plateforme {

namespace fs = std::filesystem;

std::optional<fs::path> chemin_du_programme() {
    // The buffer grows until the whole path fits: a path may be longer than MAX_PATH.
    std::vector<wchar_t> tampon(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, tampon.data(), static_cast<DWORD>(tampon.size()));
        if (n == 0) return std::nullopt;
        if (n < tampon.size()) return fs::path(std::wstring(tampon.data(), n));
        if (tampon.size() >= 32768) return std::nullopt;
        tampon.resize(tampon.size() * 2);
    }
}

fs::path dossier_du_programme() {
    if (const auto programme = chemin_du_programme()) return programme->parent_path();
    return fs::current_path();
}

std::optional<fs::path> dossier_personnel() {
    if (const wchar_t* p = _wgetenv(L"USERPROFILE"); p && *p) return fs::path(p);
    return std::nullopt;
}

std::optional<fs::path> dossier_des_donnees() {
    if (const auto local = variable_environnement("LOCALAPPDATA"); local && !local->empty())
        return chemin_depuis_texte(*local) / "NUBRO";
    if (const auto maison = dossier_personnel()) return *maison / "AppData" / "Local" / "NUBRO";
    return std::nullopt;
}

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

std::optional<std::string> variable_environnement(const char* nom) {
    // The wide form, so that a value outside the ANSI code page survives.
    const wchar_t* v = _wgetenv(utf16_depuis_utf8(nom).c_str());
    if (!v) return std::nullopt;
    return utf8_depuis_utf16(v);
}

std::string nom_machine() {
    wchar_t tampon[256];
    DWORD taille = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, tampon, &taille)) return {};
    return utf8_depuis_utf16(std::wstring_view(tampon, taille));
}

std::string description_systeme() {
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
}

bool synchroniser_dossier(const fs::path&) { return true; }

VerrouFichier::VerrouFichier(const fs::path& chemin, std::chrono::milliseconds attente)
    : poignee_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {
    const auto limite = std::chrono::steady_clock::now() + attente;
    for (;;) {
        // No sharing at all: a second opener gets a sharing violation until this handle closes,
        // which the system does itself when the process dies. A link is opened as itself.
        const HANDLE h = CreateFileW(chemin.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            BY_HANDLE_FILE_INFORMATION info{};
            if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                CloseHandle(h);
                throw std::runtime_error("impossible d'ouvrir le verrou " + texte_chemin(chemin) +
                                         " : c'est un lien");
            }
            poignee_ = reinterpret_cast<std::intptr_t>(h);
            tenu_ = true;
            return;
        }
        const DWORD erreur = GetLastError();
        if (erreur != ERROR_SHARING_VIOLATION && erreur != ERROR_LOCK_VIOLATION)
            throw std::runtime_error("impossible d'ouvrir le verrou " + texte_chemin(chemin) + " : " +
                                     std::system_category().message(static_cast<int>(erreur)));
        if (std::chrono::steady_clock::now() >= limite) return;
        Sleep(100);
    }
}

VerrouFichier::~VerrouFichier() {
    const auto h = reinterpret_cast<HANDLE>(poignee_);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

std::tm detail::heure_locale(std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

namespace {

// Who may read a private file besides its owner: the system itself and the administrators, who
// can take any file anyway (the rule OpenSSH for Windows applies to private keys).
bool acces_admis(PSID sid, PSID utilisateur) {
    return EqualSid(sid, utilisateur) || IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// The SID of the user this process runs as, in `tampon`.
PSID utilisateur_courant(std::vector<unsigned char>& tampon) {
    HANDLE jeton = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &jeton)) return nullptr;
    DWORD taille = 0;
    GetTokenInformation(jeton, TokenUser, nullptr, 0, &taille);
    tampon.assign(taille, 0);
    const bool lu = taille > 0 && GetTokenInformation(jeton, TokenUser, tampon.data(), taille, &taille);
    CloseHandle(jeton);
    return lu ? reinterpret_cast<TOKEN_USER*>(tampon.data())->User.Sid : nullptr;
}

}  // namespace

std::string lire_fichier_prive(const std::filesystem::path& chemin, std::size_t au_plus) {
    const std::string nom = "« " + texte_chemin(chemin) + " »";
    auto illisible = [&](DWORD code) {
        return std::runtime_error("impossible de lire le fichier de réglages " + nom + " : " +
                                  std::system_category().message(static_cast<int>(code)));
    };
    // The checks and the read on one handle, opened on the link itself rather than through it:
    // the file cannot be swapped between them, and a link is refused rather than followed.
    const HANDLE h = CreateFileW(chemin.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw illisible(GetLastError());
    struct Fermeture {
        HANDLE h;
        ~Fermeture() { CloseHandle(h); }
    } fermeture{h};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) throw illisible(GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        detail::refuser_fichier_prive(chemin, detail::RefusFichierPrive::Lien);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(h) != FILE_TYPE_DISK)
        detail::refuser_fichier_prive(chemin, detail::RefusFichierPrive::PasOrdinaire);

    PSID proprietaire = nullptr;
    PACL liste = nullptr;
    PSECURITY_DESCRIPTOR descripteur = nullptr;
    const DWORD code = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &proprietaire, nullptr, &liste, nullptr, &descripteur);
    if (code != ERROR_SUCCESS) throw illisible(code);
    struct Liberation {
        PSECURITY_DESCRIPTOR d;
        ~Liberation() { LocalFree(d); }
    } liberation{descripteur};
    std::vector<unsigned char> tampon_utilisateur;
    const PSID utilisateur = utilisateur_courant(tampon_utilisateur);
    if (utilisateur == nullptr) throw illisible(GetLastError());
    if (proprietaire == nullptr || !EqualSid(proprietaire, utilisateur))
        detail::refuser_fichier_prive(chemin, detail::RefusFichierPrive::AutreProprietaire);
    // No list at all lets everyone in. Otherwise every entry that grants anything must name the
    // owner, the system or the administrators; entries that deny are no concern.
    bool ouvert = liste == nullptr;
    for (DWORD i = 0; !ouvert && i < liste->AceCount; ++i) {
        void* entree = nullptr;
        if (!GetAce(liste, i, &entree)) {
            ouvert = true;
            break;
        }
        const auto* entete = static_cast<const ACE_HEADER*>(entree);
        if (entete->AceType == ACCESS_DENIED_ACE_TYPE || entete->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE ||
            entete->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE || entete->AceType == SYSTEM_AUDIT_ACE_TYPE)
            continue;
        if (entete->AceFlags & INHERIT_ONLY_ACE) continue;  // for what the folder holds, not for it
        if (entete->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            ouvert = true;  // a kind of entry not read here: not trusted
            break;
        }
        const auto* permis = static_cast<const ACCESS_ALLOWED_ACE*>(entree);
        auto* sid = reinterpret_cast<PSID>(const_cast<DWORD*>(&permis->SidStart));
        if (permis->Mask != 0 && !acces_admis(sid, utilisateur)) ouvert = true;
    }
    if (ouvert)
        detail::refuser_fichier_prive(chemin, detail::RefusFichierPrive::Ouvert,
                                      "icacls FICHIER /inheritance:r /grant:r \"%USERNAME%\":F");

    std::string contenu;
    contenu.reserve(au_plus);  // no reallocation leaves a copy of a secret behind
    char tampon[4096];
    while (contenu.size() < au_plus) {
        DWORD n = 0;
        const auto voulu = static_cast<DWORD>(std::min<std::size_t>(sizeof tampon, au_plus - contenu.size()));
        if (!ReadFile(h, tampon, voulu, &n, nullptr)) throw illisible(GetLastError());
        if (n == 0) break;
        contenu.append(tampon, n);
    }
    SecureZeroMemory(tampon, sizeof tampon);
    return contenu;
}

}  // namespace releve::plateforme
