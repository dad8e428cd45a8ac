#pragma once
// What unattended runs keep between runs, in the program's data folder: the documents that
// could not be sent yet (the outbox), and a small log with one line per run.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace releve::modes {

// The outbox's bounds: a document older than this, or beyond this many (the oldest go first),
// is dropped, and the run's log line names it. A monthly reading a year old bills nothing any more,
// and a run that cannot send for months must not fill the disk.
inline constexpr std::size_t DOCUMENTS_EN_ATTENTE_MAX = 20;
inline constexpr std::chrono::hours AGE_EN_ATTENTE_MAX{24 * 365};

// One folder of documents waiting to be sent, each in its own file "releve_<horodatage>.json"
// ("_2", "_3"... for runs of the same second), holding the exact body of the upload.
class BoiteEnvoi {
public:
    explicit BoiteEnvoi(std::filesystem::path dossier);

    // Writes the document durably (temporary file, flushed, renamed); creates the folder.
    // Throws std::runtime_error (French) when it cannot.
    std::filesystem::path deposer(std::string_view corps, const std::string& horodatage);
    // The waiting documents, oldest first. Files of other names are left alone.
    std::vector<std::filesystem::path> en_attente() const;
    // Drops what is beyond the bounds, as of `maintenant`; the names of the dropped files.
    std::vector<std::string> borner(std::chrono::system_clock::time_point maintenant) const;

    const std::filesystem::path& dossier() const { return dossier_; }

private:
    std::filesystem::path dossier_;
};

// The log: "journal.txt", and "journal.1.txt" for the lines before it. A line that would take
// the file beyond `plafond` octets first moves it to journal.1.txt (replacing it), so the two
// together never hold much more than twice the cap.
inline constexpr std::uintmax_t TAILLE_JOURNAL_MAX = 1024 * 1024;
inline constexpr const char* FICHIER_JOURNAL = "journal.txt";
inline constexpr const char* FICHIER_JOURNAL_ANCIEN = "journal.1.txt";
// Appends one line (a line end is added). Throws std::runtime_error (French) when it cannot.
void ajouter_au_journal(const std::filesystem::path& dossier, std::string_view ligne,
                        std::uintmax_t plafond = TAILLE_JOURNAL_MAX);

}  // namespace releve::modes
