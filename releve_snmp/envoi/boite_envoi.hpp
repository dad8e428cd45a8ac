#pragma once
// The outbox: documents the reception service has not taken yet, and the loop that sends them.
//
// A document is written to the outbox first and sent after, and its file is removed only once
// the service answered 2xx: a run stopped halfway (a shut-down, a time limit, a power cut) loses
// nothing, and the service recognises a document that went twice by its identifier. One run at
// a time sends (a lock file in the folder); the others only add their document. Each failure is
// classed: a temporary one (the service or the way to it is away, a token or a proxy password
// to mend) ends the run's attempts and keeps everything, so that a service that is down gets one
// request, not one per document; a permanent one (the service refuses that very document for
// good) moves the document aside into refuses/, and the run goes on with the next one.
#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace releve::envoi {

// The outbox's bounds: a document older than this, or beyond this many (the oldest go first),
// is dropped, and the run names it. A monthly reading a year old bills nothing any more, and a
// computer that cannot send for months must not fill its disk.
//
// A document's age is counted from the first run that finds it waiting, by that run's clock,
// kept as the file's modification time: the clock of the run that queued it may be wrong (a PC
// whose clock says 2000), and a reading must never be dropped for an age it does not have.
inline constexpr std::size_t DOCUMENTS_EN_ATTENTE_MAX = 20;
inline constexpr std::chrono::hours AGE_EN_ATTENTE_MAX{24 * 365};

// The folder of refused documents, beside the outbox.
inline constexpr const char* DOSSIER_REFUSES = "refuses";
// How long a run waits for another one that holds the outbox before leaving it alone.
inline constexpr std::chrono::seconds ATTENTE_VERROU{10};

enum class Echec { temporaire, definitif };
// A status the service answered: permanent for a 4xx other than 401 and 407 (a new token or
// proxy password mends them), 408 and 429; temporary for anything else (5xx above all).
Echec classer_statut(long statut);
// A failed upload: an ErreurHttp by its status; anything else (transport, time-out, proxy) is
// temporary.
Echec classer_echec(const std::exception& e);

// One folder of documents waiting to be sent, each in its own file "releve_<horodatage>.json"
// ("_2", "_3"... for runs of the same second), holding the exact body of the upload.
class BoiteEnvoi {
public:
    explicit BoiteEnvoi(std::filesystem::path dossier);

    // Writes the document durably (temporary file, flushed, named, folder synced); creates the
    // folder. Throws std::runtime_error or Erreur (French) when it cannot.
    std::filesystem::path deposer(std::string_view corps, const std::string& horodatage);
    // The documents of our own name that are regular files, in name order. Anything else of
    // our name (a link, a folder) is never read, only named in `ignores` when given.
    std::vector<std::filesystem::path> en_attente(std::vector<std::string>* ignores = nullptr) const;

    const std::filesystem::path& dossier() const { return dossier_; }
    std::filesystem::path dossier_refuses() const { return dossier_.parent_path() / DOSSIER_REFUSES; }
    // The lock of the run that sends, beside the folder so that the folder holds documents only.
    std::filesystem::path fichier_verrou() const {
        auto r = dossier_;
        return r.replace_filename(dossier_.filename().string() + ".verrou");
    }

private:
    std::filesystem::path dossier_;
};

// Sends one body; throws on failure (envoyer_resultat's errors).
using Envoi = std::function<void(std::string_view corps)>;

// This run's own document: its file in the outbox, or only its body when it could not be
// written there.
struct DocumentDuPassage {
    std::optional<std::filesystem::path> chemin;
    std::string corps;
};

// What a pass over the outbox did.
struct BilanBoite {
    enum class Issue { garde, envoye, refuse };
    Issue propre = Issue::garde;          // this run's own document
    std::size_t anciens_envoyes = 0;      // documents of earlier runs the service took
    std::vector<std::string> refuses;     // "<name> (<reason>)", moved into refuses/
    std::vector<std::string> abandonnes;  // names dropped by the bounds
    std::vector<std::string> ignores;     // names of our pattern that are not regular files
    std::vector<std::string> problemes;   // what could not be done to a file (French)
    std::optional<std::string> panne;     // the temporary failure that ended the attempts
    bool occupee = false;                 // another run held the outbox
};

// Under the outbox's lock (waited for at most `attente_verrou`; no outbox at all when `boite` is
// null): the bounds, then every
// document, oldest first and this run's own last, until the first temporary failure; documents
// queued meanwhile by another run are sent too. Without the lock, only this run's own document
// when it is not in the outbox. `bilan` is filled as the pass goes, so it holds what was done
// even when an interruption (Interruption) cuts the pass short.
void vider_boite(const BoiteEnvoi* boite, const DocumentDuPassage& propre, const Envoi& envoyer,
                 std::chrono::system_clock::time_point maintenant, BilanBoite& bilan,
                 std::chrono::milliseconds attente_verrou = ATTENTE_VERROU);

}  // namespace releve::envoi
