#pragma once
// The platform services the reading logic and the console tool need: files, folders, clock,
// and the console itself. Everything that differs between Windows, macOS and Linux sits behind
// these declarations, so the other modules hold no platform branch of their own.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace releve::plateforme {

// The running program's own file, as the system names it (links resolved): the program that
// is running, whatever name its copy was given. Absent when the system cannot say.
std::optional<std::filesystem::path> chemin_du_programme();
// The folder that holds the running program (the current folder when the system cannot say).
std::filesystem::path dossier_du_programme();
// The user's home folder (HOME, or USERPROFILE on Windows), when known.
std::optional<std::filesystem::path> dossier_personnel();

// A path as UTF-8 text, for messages and JSON.
std::string texte_chemin(const std::filesystem::path& chemin);
// A UTF-8 text as a path.
std::filesystem::path chemin_depuis_texte(std::string_view utf8);

// Creates a folder with its parents (nothing to do when it exists). Throws Erreur
// "impossible de créer le dossier « %s » : %s" on failure.
void creer_dossier(const std::filesystem::path& dossier);
// Writes a whole UTF-8 text file under a name that no other file holds, and gives its path. The
// name is "<base><extension>" in the folder, or "<base>_2<extension>", "_3"... when it is taken:
// a result file never replaces another, not even one of a run in the same second. The text goes
// to a temporary file in the same folder, is flushed to disk and only then takes its name, so
// that a full disk or a crash leaves no cut file behind; the temporary file is removed on
// failure. "\n" becomes the platform's line end. Throws std::runtime_error "impossible d'écrire
// le fichier <folder/base+extension>" on failure; the folder is not created. A file written as
// its text comes, with other folders to fall back on: FichierResultat (fichier_resultat.hpp).
std::filesystem::path ecrire_fichier_nouveau(const std::filesystem::path& dossier, std::string_view base,
                                             std::string_view extension, std::string_view contenu);
// Writes a whole file, octets unchanged, in place of the one named `chemin`: the octets go to a
// temporary file in the same folder, flushed to disk, which then takes the name. Whatever held
// the name (a file, a symbolic link) is replaced, never written through, and a failure leaves it
// as it was. Throws std::runtime_error "impossible d'écrire le fichier <chemin>" on failure; the
// folder is not created.
void remplacer_fichier(const std::filesystem::path& chemin, std::string_view octets);
// Holds back every later ecrire_fichier_nouveau (and FichierResultat) of the process for good,
// once the one in progress (if any) is done, waiting at most `limite` for it; true when none is
// in progress any more. For a program that ends while another thread may still be writing a file.
bool retenir_ecritures(std::chrono::milliseconds limite);
// Reads a whole file as octets. Throws std::runtime_error on failure.
std::string lire_fichier(const std::filesystem::path& chemin);
// Reads at most `au_plus` octets from the start of a file (a file without end, /dev/zero, is
// read no further). Throws std::runtime_error on failure.
std::string lire_debut_fichier(const std::filesystem::path& chemin, std::size_t au_plus);
// Reads a settings file that holds secrets, at most `au_plus` octets: only a regular file that
// its owner, the user running us, alone may read or write. Throws ValeurInvalide (French) naming
// the file otherwise, std::runtime_error when it cannot be read. On Windows: owned by the user,
// and no entry of its access list grants anything to anyone but the user, the system and the
// administrators.
std::string lire_fichier_prive(const std::filesystem::path& chemin, std::size_t au_plus);

// The program's own data folder, for what unattended runs keep between runs (their log and the
// documents waiting to be sent): %LOCALAPPDATA%\NUBRO on Windows, ~/Library/Application
// Support/NUBRO on macOS, $XDG_STATE_HOME/nubro elsewhere (~/.local/state/nubro without it).
// Absent when neither the variable nor the home folder is known. Not created here.
std::optional<std::filesystem::path> dossier_des_donnees();

// A random identifier in the UUID form (version 4, 8-4-4-4-12 lower-case hexadecimal digits).
std::string identifiant_aleatoire();

// This computer's host name, as the system reports it ("" when unknown).
std::string nom_machine();
// One line naming the operating system and its release, then further version and machine
// details, joined by hyphens ("Linux-6.1.0-18-amd64-#1 SMP ...-x86_64").
std::string description_systeme();

// The local date and time as "%Y-%m-%d_%H%M%S".
std::string horodatage_maintenant();
// The local date and time as "%Y-%m-%d %H:%M:%S", for log lines.
std::string date_heure_maintenant();

// Makes a folder's entries durable: once this returns, a file just named, renamed or removed
// there stays so after a power cut. POSIX systems need the folder itself synced (fsync); NTFS
// journals its folders' entries itself, so Windows has nothing to do. False when the folder
// could not be synced.
bool synchroniser_dossier(const std::filesystem::path& dossier);

// A lock that one process at a time holds on a file, released when the object goes, and by the
// system when the process dies: a killed run leaves no lock behind.
class VerrouFichier {
public:
    // Takes the lock on `chemin` (created when missing; a symbolic link there is refused, never
    // followed), trying again until `attente` has passed. tenu() says whether it was taken.
    // Throws std::runtime_error (French) when the file cannot even be opened.
    VerrouFichier(const std::filesystem::path& chemin, std::chrono::milliseconds attente);
    ~VerrouFichier();
    VerrouFichier(const VerrouFichier&) = delete;
    VerrouFichier& operator=(const VerrouFichier&) = delete;

    bool tenu() const { return tenu_; }

private:
    std::intptr_t poignee_;
    bool tenu_ = false;
};

// macOS asks the user before a program may send on the local network: without that permission
// UDP sends fail, which the client mode explains.
#if defined(__APPLE__)
inline constexpr bool SYSTEME_MAC = true;
#else
inline constexpr bool SYSTEME_MAC = false;
#endif

#if defined(_WIN32)
// The system's wide texts (arguments, environment, console input, host name) and ours, UTF-8.
std::string utf8_depuis_utf16(std::wstring_view texte);
std::wstring utf16_depuis_utf8(std::string_view texte);
#endif

// An environment variable as UTF-8 text; absent when it is not set (set but empty gives "").
std::optional<std::string> variable_environnement(const char* nom);

// ---------------------------------------------------------------------------------------------
// The console

// Makes the console show our UTF-8 texts (Windows: its output code page; a console that
// refuses keeps its own), and makes a console that went away (a closed pipe) cost no more than
// the lines it misses.
void preparer_console();

// The program's arguments as UTF-8 texts, without the program's name. Windows hands main() its
// ANSI code page, which loses accents (a community, a folder name), so the wide command line is
// read there instead.
std::vector<std::string> arguments_utf8(int argc, char** argv);

// One line of standard input without its line end, untrimmed; "" at the end of input or when the
// input cannot be read. A Ctrl+C while it waits (also one that came just before) leaves by
// Interruption. A real Windows console is read in UTF-16, so that accents typed there arrive
// intact whatever its code page; redirected input is taken as UTF-8 octets.
std::string lire_ligne_entree();

// For its lifetime, Ctrl+C (and Ctrl+Break on Windows) only raises the interruption flag
// (commun/interruption.hpp): the run leaves by Interruption at its next wait. The flag is cleared
// when the guard starts and when it ends; the previous handling is put back at the end.
//
// With `arret_aussi`, a request to stop the program does the same: SIGTERM and SIGHUP (a shut-down,
// a scheduler's time limit), and on Windows the console's closing, the log-off and the shut-down.
// Windows ends the process a few seconds after those last three whatever the handler does, so
// the handler holds that end until the guard goes (at most 5 s): the run has time to leave its
// log line.
class GardeInterruption {
public:
    explicit GardeInterruption(bool arret_aussi = false);
    ~GardeInterruption();
    GardeInterruption(const GardeInterruption&) = delete;
    GardeInterruption& operator=(const GardeInterruption&) = delete;

private:
    struct Precedent;
    std::unique_ptr<Precedent> precedent_;
};

}  // namespace releve::plateforme
