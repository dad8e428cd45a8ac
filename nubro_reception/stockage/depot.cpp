/*
 * Implements Depot, the service's store: a bounded pool of connections from a Source, token and
 * timestamp helpers, customer and token management, schema migration and storage of received
 * documents. Queries here run through avec_connexion or en_ecriture. These lease a connection
 * through Bail (prendre, then rendre) and, for writes, wrap the call in one transaction. Tokens
 * are random hex strings, and only their SHA-256 reaches the database. Documents are stored
 * zstd-compressed with their original size. On a single-writer source, enregistrer queues each
 * document and lets one waiting thread commit up to LOT_MAX of them in one transaction, falling
 * back to one transaction each when the batch fails.
 */
#include "stockage/depot.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <zstd.h>

#include <ctime>
#include <filesystem>
#include <system_error>

#include "stockage/migrations.hpp"

namespace nubro::stockage {

namespace {

// The static is initialised once, by the first caller, and C++ makes that first initialisation
// thread-safe; later calls only test the saved result.
void initialiser_sodium() {
    static const int r = sodium_init();
    if (r < 0) throw ErreurBase("libsodium ne s'initialise pas");
}

// The buffer starts at zstd's worst-case size, so one call always has room, and is then cut to the
// bytes actually written; compression level 3.
Octets compresser(std::string_view brut) {
    Octets sortie(ZSTD_compressBound(brut.size()));
    const std::size_t n = ZSTD_compress(sortie.data(), sortie.size(), brut.data(), brut.size(), 3);
    if (ZSTD_isError(n)) throw ErreurBase(std::string("compression zstd : ") + ZSTD_getErrorName(n));
    sortie.resize(n);
    return sortie;
}

// taille is the size recorded at reception. A zstd error or a result of any other length is
// refused as an unreadable document.
std::string decompresser(const Octets& z, std::size_t taille) {
    std::string sortie(taille, '\0');
    const std::size_t n = ZSTD_decompress(sortie.data(), sortie.size(), z.data(), z.size());
    if (ZSTD_isError(n) || n != taille) throw ErreurBase("document gardé illisible (zstd)");
    return sortie;
}

}  // namespace

// Each random byte gives two hex digits, high nibble first: 0x3c becomes "3c", so 24 bytes give 48
// characters.
std::string nouveau_jeton() {
    initialiser_sodium();
    std::uint8_t o[24];
    randombytes_buf(o, sizeof o);
    static constexpr char chiffres[] = "0123456789abcdef";
    std::string r;
    for (const auto b : o) {
        r.push_back(chiffres[b >> 4]);
        r.push_back(chiffres[b & 0xF]);
    }
    // The raw random bytes are wiped from the stack once encoded.
    sodium_memzero(o, sizeof o);
    return r;
}

// Accepts only the form nouveau_jeton produces: upper-case digits or any other length are refused,
// so a differently written token never reaches the hash lookup.
bool forme_de_jeton(std::string_view t) {
    return t.size() == 48 &&
           std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Octets empreinte_jeton(std::string_view jeton) {
    initialiser_sodium();
    // A 32-byte SHA-256 digest; the same text always gives the same digest, which is what makes a
    // lookup by digest possible.
    Octets h(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(h.data(), reinterpret_cast<const unsigned char*>(jeton.data()), jeton.size());
    return h;
}

// Fixed-width year-to-second text, so comparing two such strings gives their chronological order;
// the queries compare stored times that way.
std::string maintenant_utc() {
    const std::time_t t = std::time(nullptr);
    std::tm u{};
    gmtime_r(&t, &u);
    char tampon[32];
    std::strftime(tampon, sizeof tampon, "%Y-%m-%d %H:%M:%S", &u);
    return tampon;
}

// A request for 0 connections is raised to 1, so prendre can ever succeed.
Depot::Depot(std::unique_ptr<Source> source, std::size_t connexions, std::chrono::milliseconds attente)
    : source_(std::move(source)), connexions_max_(std::max<std::size_t>(1, connexions)), attente_(attente) {
    initialiser_sodium();
}

Depot::~Depot() = default;

std::string Depot::description() const { return source_->description(); }

// Returns an idle connection if there is one, else opens a new one while fewer than
// connexions_max_ are open. It waits up to attente_ for either case to hold.
std::unique_ptr<Connexion> Depot::prendre() {
    std::unique_lock verrou(verrou_);
    if (!libre_.wait_for(verrou, attente_, [&] { return !inactives_.empty() || ouvertes_ < connexions_max_; }))
        throw BaseIndisponible("base occupée : aucune connexion libre");
    // The most recently returned connection is reused first.
    if (!inactives_.empty()) {
        auto c = std::move(inactives_.back());
        inactives_.pop_back();
        return c;
    }
    // The slot is counted before unlocking, so threads opening at the same time cannot exceed the
    // cap. The opening runs outside the lock because it may be slow.
    ++ouvertes_;
    verrou.unlock();
    try {
        return source_->ouvrir();
    } catch (...) {
        std::lock_guard g(verrou_);
        --ouvertes_;
        libre_.notify_one();
        throw;
    }
}

// A connection is kept for reuse only when saine() holds. Otherwise it is destroyed here and its
// slot freed, so a later prendre opens a fresh one.
void Depot::rendre(std::unique_ptr<Connexion> c) {
    std::lock_guard g(verrou_);
    if (c && c->saine()) inactives_.push_back(std::move(c));
    else --ouvertes_;
    libre_.notify_one();
}

// The lease lasts as long as the Bail, and its destructor returns the connection even when the
// work inside threw.
Depot::Bail::Bail(Depot& d) : depot(d), connexion(d.prendre()) {}
Depot::Bail::~Bail() { depot.rendre(std::move(connexion)); }

int Depot::version_schema() {
    return avec_connexion([](Connexion& c) {
        // COALESCE yields 0 while schema_version is empty.
        const auto l = c.requete("SELECT COALESCE(MAX(version), 0) FROM schema_version");
        return static_cast<int>(entier_de(l.at(0).at(0)).value_or(0));
    });
}

// The whole run is one write transaction. If a migration throws, the ones applied before it, and
// their schema_version rows, are rolled back with it.
int Depot::migrer() {
    return en_ecriture([](Connexion& c) {
        c.verrou_migration();
        c.script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, applique_le TEXT NOT NULL)");
        int version = static_cast<int>(
            entier_de(c.requete("SELECT COALESCE(MAX(version), 0) FROM schema_version").at(0).at(0)).value_or(0));
        const auto& liste = c.moteur() == "sqlite" ? migrations_sqlite() : migrations_postgres();
        // The list is read as ascending by numero, its last entry being the newest this program
        // knows. For example, a database at version 3 with migrations 1 to 5 runs only 4 and 5 and
        // returns 5.
        for (const auto& m : liste) {
            if (m.numero <= version) continue;
            c.script(m.sql);
            c.requete("INSERT INTO schema_version (version, applique_le) VALUES ($1, $2)",
                      {std::int64_t{m.numero}, maintenant_utc()});
            version = m.numero;
        }
        // A newer program already migrated this database: its schema is not ours to run on.
        if (!liste.empty() && version > liste.back().numero)
            throw ErreurBase("schéma de la base en version " + std::to_string(version) + ", ce programme connaît la " +
                             std::to_string(liste.back().numero));
        return version;
    });
}

ClientCree Depot::creer_client(const std::string& nom) {
    // The token is drawn before the transaction, so the write lock is not held for it. Only its
    // digest is stored; the clear text is returned this once.
    const auto jeton = nouveau_jeton();
    return en_ecriture([&](Connexion& c) {
        // A taken name throws inside the transaction, which is rolled back with nothing written.
        if (!c.requete("SELECT id FROM clients WHERE nom = $1", {nom}).empty())
            throw ErreurBase("un client porte déjà ce nom");
        const auto maintenant = maintenant_utc();
        // value() requires the RETURNING clause to have produced an integer id.
        const auto id = entier_de(c.requete("INSERT INTO clients (nom, cree_le) VALUES ($1, $2) RETURNING id",
                                            {nom, maintenant}).at(0).at(0)).value();
        c.requete("INSERT INTO jetons (client_id, empreinte, cree_le) VALUES ($1, $2, $3)",
                  {id, empreinte_jeton(jeton), maintenant});
        return ClientCree{id, nom, jeton};
    });
}

std::optional<std::string> Depot::renouveler_jeton(const std::string& nom) {
    const auto jeton = nouveau_jeton();
    // An unknown name returns nothing from a transaction that wrote nothing.
    return en_ecriture([&](Connexion& c) -> std::optional<std::string> {
        const auto l = c.requete("SELECT id FROM clients WHERE nom = $1", {nom});
        if (l.empty()) return std::nullopt;
        const auto maintenant = maintenant_utc();
        // Every unrevoked token of the customer gets the same timestamp as the new one, so
        // afterwards the new token is the customer's only active one.
        c.requete("UPDATE jetons SET revoque_le = $2 WHERE client_id = $1 AND revoque_le IS NULL", {l[0][0], maintenant});
        c.requete("INSERT INTO jetons (client_id, empreinte, cree_le) VALUES ($1, $2, $3)",
                  {l[0][0], empreinte_jeton(jeton), maintenant});
        return jeton;
    });
}

// Returns true as soon as the name exists, even if the customer had no active token left.
bool Depot::revoquer(const std::string& nom) {
    return en_ecriture([&](Connexion& c) {
        const auto l = c.requete("SELECT id FROM clients WHERE nom = $1", {nom});
        if (l.empty()) return false;
        c.requete("UPDATE jetons SET revoque_le = $2 WHERE client_id = $1 AND revoque_le IS NULL",
                  {l[0][0], maintenant_utc()});
        return true;
    });
}

std::vector<ResumeClient> Depot::lister_clients() {
    return avec_connexion([](Connexion& c) {
        std::vector<ResumeClient> r;
        for (const auto& l : c.requete(
                 "SELECT c.id, c.nom, c.cree_le,"
                 " EXISTS (SELECT 1 FROM jetons j WHERE j.client_id = c.id AND j.revoque_le IS NULL),"
                 " (SELECT COUNT(*) FROM documents d WHERE d.client_id = c.id),"
                 " (SELECT MAX(d.recu_le) FROM documents d WHERE d.client_id = c.id)"
                 " FROM clients c ORDER BY c.nom")) {
            // PostgreSQL answers EXISTS with a boolean, SQLite with 0 or 1.
            const bool actif = entier_de(l[3]).value_or(0) != 0 || texte_de(l[3]) == "t";
            // The last reception, l[5], stays empty for a customer with no documents, because MAX
            // over no rows is NULL.
            r.push_back({entier_de(l[0]).value(), texte_de(l[1]).value_or(""), texte_de(l[2]).value_or(""), actif,
                         entier_de(l[4]).value_or(0), texte_de(l[5])});
        }
        return r;
    });
}

std::optional<std::int64_t> Depot::client_du_jeton(std::string_view jeton) {
    // A malformed token is refused without hashing it or taking a connection.
    if (!forme_de_jeton(jeton)) return std::nullopt;
    // Looked up by its hash: no comparison of the token itself, so nothing to time.
    const auto h = empreinte_jeton(jeton);
    return avec_connexion([&](Connexion& c) -> std::optional<std::int64_t> {
        const auto l = c.requete("SELECT client_id FROM jetons WHERE empreinte = $1 AND revoque_le IS NULL", {h});
        if (l.empty()) return std::nullopt;
        return entier_de(l[0][0]);
    });
}

namespace {

// One document's rows, inside the caller's transaction.
Enregistrement inserer(Connexion& c, std::int64_t client, const DocumentRecu& d, std::size_t taille, const Octets& z,
                       const std::string& recu_le, const std::string& releve_le) {
    // Under a conflict, DO NOTHING with RETURNING yields no row. So a (client, identifiant) pair
    // already stored writes nothing more and reports deja_recu.
    const auto doc = c.requete(
        "INSERT INTO documents (client_id, identifiant, date_document, releve_le, recu_le, societe, pc, systeme,"
        " plage, version_programme, taille, brut_zstd) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)"
        " ON CONFLICT (client_id, identifiant) DO NOTHING RETURNING id",
        {client, d.identifiant, d.date, releve_le, recu_le, d.societe, d.pc, d.systeme, d.plage,
         d.version_programme, static_cast<std::int64_t>(taille), z});
    if (doc.empty()) return Enregistrement::deja_recu;
    const Champ document_id = doc[0][0];
    for (const auto& m : d.machines) {
        // Machines are unique per customer and cle. A known machine keeps its id, and its brand,
        // serial, model and address take this document's values.
        const auto machine_id =
            c.requete("INSERT INTO machines (client_id, cle, marque, numero_serie, modele, ip)"
                      " VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (client_id, cle) DO UPDATE SET"
                      " marque = excluded.marque, numero_serie = excluded.numero_serie,"
                      " modele = excluded.modele, ip = excluded.ip RETURNING id",
                      {client, m.cle, nul_ou(m.marque), nul_ou(m.numero_serie), nul_ou(m.modele), m.ip})
                .at(0).at(0);
        const auto releve = c.requete(
            "INSERT INTO releves (document_id, machine_id, releve_le, ip, nom_reseau, total, noir_et_blanc, couleur,"
            " grand_format, canon_recette, canon_noir_et_blanc, canon_couleur, constructeur, constructeur_total,"
            " constructeur_noir_et_blanc, constructeur_couleur, constructeur_grand_format_noir_et_blanc,"
            " constructeur_grand_format_couleur) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13,"
            " $14, $15, $16, $17, $18) ON CONFLICT (document_id, machine_id) DO NOTHING RETURNING id",
            {document_id, machine_id, releve_le, m.ip, nul_ou(m.nom_reseau), nul_ou(m.total),
             nul_ou(m.noir_et_blanc), nul_ou(m.couleur), nul_ou(m.grand_format), nul_ou(m.canon_recette),
             nul_ou(m.canon_noir_et_blanc), nul_ou(m.canon_couleur), nul_ou(m.constructeur),
             nul_ou(m.constructeur_total), nul_ou(m.constructeur_noir_et_blanc), nul_ou(m.constructeur_couleur),
             nul_ou(m.constructeur_grand_format_noir_et_blanc), nul_ou(m.constructeur_grand_format_couleur)});
        // The same machine twice in one document (two addresses): its first reading counts.
        if (releve.empty()) continue;
        // A level repeated with the same genre and indice under one reading keeps its first row.
        for (const auto& n : m.niveaux)
            c.requete("INSERT INTO niveaux (releve_id, genre, indice, description, couleur, pourcent, niveau,"
                      " capacite, note) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)"
                      " ON CONFLICT (releve_id, genre, indice) DO NOTHING",
                      {releve[0][0], n.genre, n.indice, n.description, nul_ou(n.couleur), nul_ou(n.pourcent),
                       nul_ou(n.niveau), nul_ou(n.capacite), nul_ou(n.note)});
    }
    return Enregistrement::nouveau;
}

}  // namespace

// One document waiting in enregistrer's queue. It lives on the enqueuing thread's stack, and that
// thread stays in enregistrer until fait is set. So the pointer in file_ and the reference to the
// DocumentRecu stay valid while another thread runs it.
struct Depot::Travail {
    std::int64_t client;
    const DocumentRecu& document;
    std::size_t taille;
    Octets z;
    std::string recu_le;
    std::string releve_le;
    bool fait = false;
    Enregistrement resultat = Enregistrement::nouveau;
    std::exception_ptr erreur;

    void executer(Connexion& c) { resultat = inserer(c, client, document, taille, z, recu_le, releve_le); }
};

// The whole batch goes through one transaction. When that fails, the rollback undoes every member,
// so each one still has to be written.
void Depot::executer_lot(std::vector<Travail*>& lot) {
    try {
        en_ecriture([&](Connexion& c) {
            for (auto* t : lot) t->executer(c);
        });
    } catch (...) {
        // A batch of one gets its exception directly, since there is nothing to separate.
        if (lot.size() == 1) {
            lot[0]->erreur = std::current_exception();
        } else {
            // One document's fault must not refuse the others: each on its own, then.
            for (auto* t : lot) {
                try {
                    // Each document is retried in its own transaction. A failure keeps its
                    // exception, which enregistrer rethrows in that document's own thread, and the
                    // others still commit.
                    en_ecriture([&](Connexion& c) { t->executer(c); });
                } catch (...) {
                    t->erreur = std::current_exception();
                }
            }
        }
    }
    for (auto* t : lot) t->fait = true;
}

// The caller returns only after the commit that holds its document, or with that document's own
// exception.
Enregistrement Depot::enregistrer(std::int64_t client, const DocumentRecu& d, std::string_view corps_brut) {
    // Compressed outside the transaction: the write lock is held for the inserts only.
    const auto recu_le = maintenant_utc();
    // The reception time also stands in for releve_le when the document gives none.
    Travail t{client, d, corps_brut.size(), compresser(corps_brut), recu_le,
              d.releve_le.empty() ? recu_le : d.releve_le, false, Enregistrement::nouveau, nullptr};
    // Other engines get one transaction per call, run in the calling thread.
    if (!source_->un_seul_ecrivain()) {
        en_ecriture([&](Connexion& c) { t.executer(c); });
        return t.resultat;
    }
    // SQLite writes one transaction at a time and each commit waits for the disk: the documents
    // that arrive meanwhile are committed together by whichever of their threads comes next, and
    // each is acknowledged only after that commit.
    std::unique_lock verrou(lot_verrou_);
    // Documents join the back of the queue and are taken from the front.
    file_.push_back(&t);
    while (!t.fait) {
        // Another thread is committing, so this one waits for that batch to end and then checks
        // whether it carried its document.
        if (ecrivain_actif_) {
            lot_fini_.wait(verrou);
            continue;
        }
        ecrivain_actif_ = true;
        std::vector<Travail*> lot;
        // Takes the oldest documents, up to LOT_MAX (64). With 100 queued, this round commits the
        // first 64 and a later round the other 36, so a leading thread may run a batch without its
        // own document and then loop again.
        const std::size_t n = std::min<std::size_t>(file_.size(), LOT_MAX);
        lot.assign(file_.begin(), file_.begin() + static_cast<std::ptrdiff_t>(n));
        file_.erase(file_.begin(), file_.begin() + static_cast<std::ptrdiff_t>(n));
        // The lock is released during the commit so that newly arriving documents can queue for
        // the next batch.
        verrou.unlock();
        executer_lot(lot);
        verrou.lock();
        ecrivain_actif_ = false;
        // All waiters wake: those whose document was in the batch return, and one of the rest
        // leads the next batch.
        lot_fini_.notify_all();
    }
    if (t.erreur) std::rethrow_exception(t.erreur);
    return t.resultat;
}

std::optional<std::string> Depot::document_brut(std::int64_t client, const std::string& identifiant) {
    return avec_connexion([&](Connexion& c) -> std::optional<std::string> {
        const auto l = c.requete("SELECT taille, brut_zstd FROM documents WHERE client_id = $1 AND identifiant = $2",
                                 {client, identifiant});
        if (l.empty()) return std::nullopt;
        // The stored taille sizes the output buffer exactly, and decompresser refuses any other
        // length.
        return decompresser(std::get<Octets>(l[0][1]), static_cast<std::size_t>(entier_de(l[0][0]).value()));
    });
}

std::unique_ptr<Depot> ouvrir_depot(const std::string& cible, std::size_t connexions) {
    // Any other text is taken as a folder path.
    if (cible.starts_with("postgresql://") || cible.starts_with("postgres://"))
        return std::make_unique<Depot>(source_postgres(cible), connexions);
    namespace fs = std::filesystem;
    std::error_code ec;
    // Errors land in ec instead of being thrown, and an existing folder is not an error.
    fs::create_directories(cible, ec);
    if (ec || !fs::is_directory(cible))
        throw BaseIndisponible("dossier de données inutilisable : " + cible + (ec ? " (" + ec.message() + ")" : ""));
    // Tokens' hashes and customers' readings: for the service's own user only.
    ::chmod(cible.c_str(), 0700);
    // The database is a single file, reception.sqlite3, inside the folder.
    return std::make_unique<Depot>(source_sqlite((fs::path(cible) / "reception.sqlite3").string()), connexions);
}

}  // namespace nubro::stockage
