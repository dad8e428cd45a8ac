#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unordered_map>

#include "stockage/base.hpp"

namespace nubro::stockage {

// Empty unless the field holds an integer; a text such as "12" is not converted.
std::optional<std::int64_t> entier_de(const Champ& c) {
    if (const auto* v = std::get_if<std::int64_t>(&c)) return *v;
    return std::nullopt;
}
// Empty unless the field holds a text; an integer field gives nothing.
std::optional<std::string> texte_de(const Champ& c) {
    if (const auto* v = std::get_if<std::string>(&c)) return *v;
    return std::nullopt;
}

namespace {

// Busy, locked, or the file cannot be written or read right now: later may work.
bool passager(int code) {
    // The constructor turns on extended result codes, so the low byte is kept to get the primary
    // code: SQLITE_BUSY_SNAPSHOT, for example, is classed with SQLITE_BUSY.
    switch (code & 0xFF) {
    case SQLITE_BUSY: case SQLITE_LOCKED: case SQLITE_IOERR: case SQLITE_FULL: case SQLITE_CANTOPEN:
    case SQLITE_READONLY: case SQLITE_PROTOCOL: case SQLITE_NOMEM:
        return true;
    default:
        return false;
    }
}

// With a handle, sqlite3_errmsg gives the connection's last detailed message; without one, only
// the generic text of the code is available.
[[noreturn]] void echouer(sqlite3* db, int code, std::string_view quoi) {
    std::string message = std::string(quoi) + " : " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    if (passager(code)) throw BaseIndisponible("base SQLite indisponible (" + message + ")");
    throw ErreurBase("base SQLite : " + message);
}

class ConnexionSqlite final : public Connexion {
public:
    explicit ConnexionSqlite(const std::string& fichier) {
        // NOMUTEX drops SQLite's own per-connection locking, so the connection must be used by one
        // thread at a time; the pool hands it out as a unique_ptr.
        const int rc = sqlite3_open_v2(fichier.c_str(), &db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // sqlite3_open_v2 can fill db_ with a handle even when it fails, so the message is
            // read first and the handle is then closed.
            const std::string m = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw BaseIndisponible("base SQLite indisponible (" + fichier + " : " + m + ")");
        }
        // From here on SQLite returns extended codes, and passager reduces them to their primary
        // part.
        sqlite3_extended_result_codes(db_, 1);
        // Another process (a backup, a second look with sqlite3) may hold the lock a moment.
        sqlite3_busy_timeout(db_, 5000);
        // WAL: readers never block the writer; FULL: a commit is on disk before it returns, so an
        // acknowledged document survives a power cut, not only a crash.
        script("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
        // The desk's pages read every machine's latest reading: the file mapped in memory, not
        // copied page by page through each connection's small cache.
        script("PRAGMA mmap_size=1073741824;");
    }
    // Statements are finalized before the handle; close_v2 would also defer the close while any
    // statement were still alive.
    ~ConnexionSqlite() override {
        for (auto& [sql, s] : preparees_) sqlite3_finalize(s);
        sqlite3_close_v2(db_);
    }

    std::vector<Ligne> requete(std::string_view sql, const std::vector<Champ>& parametres) override {
        // The service's queries are a fixed set of texts: each is prepared once per connection.
        sqlite3_stmt* s = nullptr;
        int rc = SQLITE_OK;
        // The cache key is the exact SQL text, so two texts that differ only in spacing are
        // prepared separately.
        const std::string cle(sql);
        if (const auto i = preparees_.find(cle); i != preparees_.end()) {
            s = i->second;
        } else {
            rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
            if (rc != SQLITE_OK) echouer(db_, rc, "préparation");
            // The cache stops growing at 256 texts; a statement prepared beyond that is not kept,
            // so Remise finalizes it after this single use.
            if (preparees_.size() < 256) preparees_.emplace(cle, s);
        }
        const bool garder = preparees_.count(cle) != 0;
        // Reset after each use (a statement left running would hold its read snapshot).
        struct Remise {
            sqlite3_stmt* s;
            bool garder;
            ~Remise() {
                if (garder) {
                    sqlite3_reset(s);
                    sqlite3_clear_bindings(s);
                } else {
                    sqlite3_finalize(s);
                }
            }
        } remise{s, garder};
        // The value at index i goes to the parameter named $(i+1). For example, with {7, "x"} and
        // SQL that uses only $2, "$1" has index 0 and is skipped, and "x" is bound to $2.
        for (std::size_t i = 0; i < parametres.size(); ++i) {
            char nom[24];
            std::snprintf(nom, sizeof nom, "$%zu", i + 1);
            const int n = sqlite3_bind_parameter_index(s, nom);
            if (n == 0) continue;  // a parameter this query does not use
            // SQLITE_TRANSIENT makes SQLite copy text and blob bytes at bind time, so the bound
            // data does not depend on parametres outliving the statement.
            const Champ& p = parametres[i];
            if (const auto* v = std::get_if<std::int64_t>(&p)) rc = sqlite3_bind_int64(s, n, *v);
            else if (const auto* t = std::get_if<std::string>(&p))
                rc = sqlite3_bind_text64(s, n, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            else if (const auto* o = std::get_if<Octets>(&p))
                rc = sqlite3_bind_blob64(s, n, o->data(), o->size(), SQLITE_TRANSIENT);
            else rc = sqlite3_bind_null(s, n);
            if (rc != SQLITE_OK) echouer(db_, rc, "paramètre");
        }
        std::vector<Ligne> lignes;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const int n = sqlite3_column_count(s);
            Ligne l;
            l.reserve(static_cast<std::size_t>(n));
            for (int c = 0; c < n; ++c) {
                switch (sqlite3_column_type(s, c)) {
                case SQLITE_INTEGER: l.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(s, c))); break;
                // A REAL value is truncated toward zero into an integer field: 2.9 becomes 2, and
                // -2.9 becomes -2.
                case SQLITE_FLOAT: l.emplace_back(static_cast<std::int64_t>(sqlite3_column_double(s, c))); break;
                case SQLITE_TEXT: {
                    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
                    // The byte count, read after the text, is the text's length, so embedded zero
                    // bytes are kept.
                    l.emplace_back(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, c))));
                    break;
                }
                case SQLITE_BLOB: {
                    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, c));
                    l.emplace_back(Octets(p, p + sqlite3_column_bytes(s, c)));
                    break;
                }
                default: l.emplace_back(std::monostate{});
                }
            }
            lignes.push_back(std::move(l));
        }
        // Any code other than SQLITE_DONE after the last row is an error. This includes
        // SQLITE_BUSY once the 5-second busy timeout has run out, which passager maps to
        // BaseIndisponible.
        if (rc != SQLITE_DONE) echouer(db_, rc, "requête");
        return lignes;
    }

    void script(std::string_view sql) override {
        // A string_view need not end with a NUL, and sqlite3_exec reads a C string, so the text is
        // copied first. sqlite3_exec runs each statement of the text in turn, with no bound
        // parameters.
        const std::string texte(sql);
        char* erreur = nullptr;
        const int rc = sqlite3_exec(db_, texte.c_str(), nullptr, nullptr, &erreur);
        if (rc != SQLITE_OK) {
            const std::string m = erreur ? erreur : sqlite3_errstr(rc);
            sqlite3_free(erreur);
            if (passager(rc)) throw BaseIndisponible("base SQLite indisponible (" + m + ")");
            throw ErreurBase("base SQLite : " + m);
        }
    }

    // IMMEDIATE takes the write lock at BEGIN, so a conflict with another writer shows at the
    // start instead of at the first write in mid-transaction.
    void debut_ecriture() override { script("BEGIN IMMEDIATE"); }
    void debut_lecture() override { script("BEGIN"); }
    void valider() override { script("COMMIT"); }
    void annuler() noexcept override {
        // Does nothing when no transaction is open, for example when BEGIN itself failed or SQLite
        // already rolled back on its own. Its result is ignored, since the method is noexcept.
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void verrou_migration() override {}  // BEGIN IMMEDIATE already excludes every other writer
    std::string_view moteur() const override { return "sqlite"; }

private:
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> preparees_;
};

class SourceSqlite final : public Source {
public:
    explicit SourceSqlite(std::string fichier) : fichier_(std::move(fichier)) {}
    std::unique_ptr<Connexion> ouvrir() override { return std::make_unique<ConnexionSqlite>(fichier_); }
    std::string description() const override { return "SQLite " + fichier_; }
    // Depot reads this to gather concurrent document writes into shared commits instead of one
    // transaction each.
    bool un_seul_ecrivain() const override { return true; }

private:
    std::string fichier_;
};

}  // namespace

// Each Depot holds one such source, and the source opens one connection per pool slot.
std::unique_ptr<Source> source_sqlite(const std::string& fichier) { return std::make_unique<SourceSqlite>(fichier); }

}  // namespace nubro::stockage
