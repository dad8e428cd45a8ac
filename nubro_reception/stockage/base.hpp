#pragma once
// What the store asks of a database: parameterised queries and transactions. SQLite and
// PostgreSQL both answer the same SQL with $1, $2... parameters, so the queries are written once.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nubro::stockage {

using Octets = std::vector<std::uint8_t>;
// NULL, an integer, a text, or bytes. Every value goes in as a bound parameter, never as SQL.
using Champ = std::variant<std::monostate, std::int64_t, std::string, Octets>;
using Ligne = std::vector<Champ>;

// The database cannot be reached or is busy: a sender should come back later (503).
struct BaseIndisponible : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Anything else the database refused: a fault of ours.
struct ErreurBase : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline Champ nul_ou(const std::optional<std::int64_t>& v) { return v ? Champ{*v} : Champ{}; }
inline Champ nul_ou(const std::optional<std::string>& v) { return v ? Champ{*v} : Champ{}; }
std::optional<std::int64_t> entier_de(const Champ& c);
std::optional<std::string> texte_de(const Champ& c);

class Connexion {
public:
    virtual ~Connexion() = default;
    virtual std::vector<Ligne> requete(std::string_view sql, const std::vector<Champ>& parametres = {}) = 0;
    // Several statements without parameters (the migrations).
    virtual void script(std::string_view sql) = 0;
    // A transaction that will write: taken at once, so two writers never deadlock halfway.
    virtual void debut_ecriture() = 0;
    virtual void debut_lecture() = 0;
    virtual void valider() = 0;
    virtual void annuler() noexcept = 0;
    // Held until the transaction ends: only one instance migrates a shared database at a time.
    virtual void verrou_migration() = 0;
    virtual std::string_view moteur() const = 0;  // "sqlite" or "postgresql"
    // False once the connection failed in a way that makes it useless (it is then dropped).
    virtual bool saine() const { return true; }
};

// Opens connections to one database.
class Source {
public:
    virtual ~Source() = default;
    virtual std::unique_ptr<Connexion> ouvrir() = 0;
    virtual std::string description() const = 0;  // for the logs: never a password
    // True when the database takes one writing transaction at a time (SQLite).
    virtual bool un_seul_ecrivain() const { return false; }
};

std::unique_ptr<Source> source_sqlite(const std::string& fichier);
// A libpq connection string or URI; its password never appears in description().
std::unique_ptr<Source> source_postgres(const std::string& connexion);

}  // namespace nubro::stockage
