/*
 * Implements Connexion and Source over libpq. Every query asks for binary results. Parameters are
 * sent as text, except byte arrays, which are sent as binary. Each result column is converted by
 * its type: integers and booleans to int64, bytea to Octets, anything else to its bytes as a
 * string. Each distinct SQL text is prepared once per connection, up to 256 texts, and later ones
 * run unprepared. Failures are split into BaseIndisponible for conditions that may pass on retry,
 * and ErreurBase for the rest.
 */
#include <libpq-fe.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "stockage/base.hpp"

namespace nubro::stockage {

namespace {

// The type identifiers of pg_type this code reads in binary form.
constexpr Oid BOOL = 16, BYTEA = 17, INT8 = 20, INT2 = 21, INT4 = 23;

using Resultat = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Reads n big-endian bytes. For example, INT2 bytes FF FE give 0xFFFE; the top bit is set, so
// every bit above 16 is filled, giving -2. Eight-byte values need no extension.
std::int64_t gros_boutiste(const char* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    // Sign-extend the 2- and 4-byte forms.
    if (n < 8 && n > 0 && (static_cast<unsigned char>(p[0]) & 0x80)) v |= ~std::uint64_t{0} << (8 * n);
    return static_cast<std::int64_t>(v);
}

class ConnexionPostgres final : public Connexion {
public:
    explicit ConnexionPostgres(const std::string& chaine) : pg_(PQconnectdb(chaine.c_str())) {
        // A constructor that throws runs no destructor, so the handle is freed here before
        // throwing. Failing to connect counts as an outage worth retrying.
        if (!pg_ || PQstatus(pg_) != CONNECTION_OK) {
            const std::string m = pg_ ? PQerrorMessage(pg_) : "mémoire épuisée";
            PQfinish(pg_);
            pg_ = nullptr;
            throw BaseIndisponible("base PostgreSQL indisponible (" + premiere_ligne(m) + ")");
        }
        script("SET client_min_messages = warning");
    }
    ~ConnexionPostgres() override { PQfinish(pg_); }

    std::vector<Ligne> requete(std::string_view sql, const std::vector<Champ>& parametres) override {
        // textes keeps the integers' decimal text alive until the query runs. A monostate leaves a
        // null pointer, which libpq sends as SQL NULL.
        std::vector<std::string> textes(parametres.size());
        std::vector<const char*> valeurs(parametres.size(), nullptr);
        std::vector<int> longueurs(parametres.size(), 0), formats(parametres.size(), 0);
        for (std::size_t i = 0; i < parametres.size(); ++i) {
            const Champ& p = parametres[i];
            if (const auto* v = std::get_if<std::int64_t>(&p)) {
                textes[i] = std::to_string(*v);
                valeurs[i] = textes[i].c_str();
            } else if (const auto* t = std::get_if<std::string>(&p)) {
                valeurs[i] = t->c_str();
            } else if (const auto* o = std::get_if<Octets>(&p)) {
                valeurs[i] = reinterpret_cast<const char*>(o->data());
                longueurs[i] = static_cast<int>(o->size());
                // Bytes go in binary format with an explicit length because they may contain zero
                // bytes.
                formats[i] = 1;
            }
        }
        // The service's queries are a fixed set of texts: each is planned once per connection.
        const std::string texte(sql);
        auto nom = preparees_.find(texte);
        // Names come from the map's size ("r0", "r1"...), so they are unique within a connection.
        // If preparation fails, verifier throws before the text is recorded, so a failure is not
        // cached. Past 256 texts the map stops growing and PQexecParams is used instead. Parameter
        // types are left for the server to infer.
        if (nom == preparees_.end() && preparees_.size() < 256) {
            char n[24];
            std::snprintf(n, sizeof n, "r%zu", preparees_.size());
            Resultat p(PQprepare(pg_, n, texte.c_str(), static_cast<int>(parametres.size()), nullptr), &PQclear);
            verifier(p.get());
            nom = preparees_.emplace(texte, n).first;
        }
        // The final 1 requests every column in binary format, which is why integers are decoded
        // with gros_boutiste below.
        Resultat r(nom != preparees_.end()
                       ? PQexecPrepared(pg_, nom->second.c_str(), static_cast<int>(parametres.size()), valeurs.data(),
                                        longueurs.data(), formats.data(), 1)
                       : PQexecParams(pg_, texte.c_str(), static_cast<int>(parametres.size()), nullptr, valeurs.data(),
                                      longueurs.data(), formats.data(), 1),
                   &PQclear);
        verifier(r.get());
        std::vector<Ligne> lignes;
        const int n = PQntuples(r.get()), colonnes = PQnfields(r.get());
        for (int i = 0; i < n; ++i) {
            Ligne l;
            for (int c = 0; c < colonnes; ++c) {
                if (PQgetisnull(r.get(), i, c)) {
                    l.emplace_back(std::monostate{});
                    continue;
                }
                const char* v = PQgetvalue(r.get(), i, c);
                const int taille = PQgetlength(r.get(), i, c);
                switch (PQftype(r.get(), c)) {
                case INT2: case INT4: case INT8: l.emplace_back(gros_boutiste(v, taille)); break;
                // A binary boolean is one byte, and any non-zero value becomes 1.
                case BOOL: l.emplace_back(std::int64_t{v[0] != 0}); break;
                case BYTEA:
                    l.emplace_back(Octets(reinterpret_cast<const std::uint8_t*>(v),
                                          reinterpret_cast<const std::uint8_t*>(v) + taille));
                    break;
                // The length is taken from PQgetlength, so the copy does not rely on a terminating
                // zero byte.
                default: l.emplace_back(std::string(v, static_cast<std::size_t>(taille)));
                }
            }
            lignes.push_back(std::move(l));
        }
        return lignes;
    }

    // PQexec without parameters accepts several statements separated by semicolons, which the
    // migrations use.
    void script(std::string_view sql) override {
        const std::string texte(sql);
        Resultat r(PQexec(pg_, texte.c_str()), &PQclear);
        verifier(r.get());
    }

    void debut_ecriture() override { script("BEGIN"); }
    void debut_lecture() override { script("BEGIN READ ONLY"); }
    void valider() override { script("COMMIT"); }
    // ROLLBACK is sent only when the connection is alive and a transaction is open or failed. Its
    // result is discarded to keep the noexcept promise.
    void annuler() noexcept override {
        if (pg_ && PQstatus(pg_) == CONNECTION_OK && PQtransactionStatus(pg_) != PQTRANS_IDLE)
            PQclear(PQexec(pg_, "ROLLBACK"));
    }
    // Any fixed number: instances of this service take the same one.
    void verrou_migration() override { script("SELECT pg_advisory_xact_lock(7426510)"); }
    std::string_view moteur() const override { return "postgresql"; }
    bool saine() const override { return pg_ && PQstatus(pg_) == CONNECTION_OK; }

private:
    static std::string premiere_ligne(std::string m) {
        if (const auto i = m.find('\n'); i != std::string::npos) m.resize(i);
        return m;
    }

    void verifier(PGresult* r) {
        // A null result is treated as a fatal error, and its message is then taken from the
        // connection.
        const auto statut = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (statut == PGRES_COMMAND_OK || statut == PGRES_TUPLES_OK) return;
        const char* etat = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        const std::string code = etat ? etat : "";
        const std::string message = premiere_ligne(r ? PQresultErrorMessage(r) : PQerrorMessage(pg_));
        // Connection lost, server short of resources or shutting down, a serialisation
        // conflict: the same request may well succeed a moment later.
        if (PQstatus(pg_) != CONNECTION_OK || code.starts_with("08") || code.starts_with("53") ||
            code.starts_with("57") || code == "40001" || code == "40P01" || code == "55P03")
            throw BaseIndisponible("base PostgreSQL indisponible (" + message + ")");
        // Other errors, such as a syntax error or a constraint violation, are not retryable.
        throw ErreurBase("base PostgreSQL : " + message);
    }

    PGconn* pg_;
    std::unordered_map<std::string, std::string> preparees_;
};

class SourcePostgres final : public Source {
public:
    explicit SourcePostgres(std::string chaine) : chaine_(std::move(chaine)) {}
    std::unique_ptr<Connexion> ouvrir() override { return std::make_unique<ConnexionPostgres>(chaine_); }
    std::string description() const override {
        char* erreur = nullptr;
        PQconninfoOption* options = PQconninfoParse(chaine_.c_str(), &erreur);
        if (erreur) PQfreemem(erreur);
        std::string base = "?", hote = "";
        for (auto* o = options; o && o->keyword; ++o) {
            if (!o->val) continue;
            if (std::strcmp(o->keyword, "dbname") == 0) base = o->val;
            if (std::strcmp(o->keyword, "host") == 0) hote = o->val;
        }
        PQconninfoFree(options);
        return "PostgreSQL " + base + (hote.empty() ? "" : " sur " + hote);
    }

private:
    std::string chaine_;
};

}  // namespace

std::unique_ptr<Source> source_postgres(const std::string& connexion) {
    return std::make_unique<SourcePostgres>(connexion);
}

}  // namespace nubro::stockage
