/*
 * Holds the queries for the office pages and their login: accounts, sessions, failed-login
 * records, alert thresholds, and customer and machine views built from the readings. Each function
 * leases a connection from the Depot through avec_connexion, or through en_ecriture for writes,
 * and maps the rows into the page structures. Machine rows start with the column block
 * COLONNES_MACHINE, which machine_de reads, and a query's own columns follow from index N_MACHINE.
 * Several queries find a machine's latest reading through the shared subquery DERNIER_RELEVE.
 * Times are the 'YYYY-MM-DD HH:MM:SS' UTC texts of maintenant_utc and are compared as strings.
 */
#include "stockage/depot_bureau.hpp"

#include <ctime>

namespace nubro::stockage {

namespace {

// The identity columns of a machine and its customer, in this order, for every query below.
constexpr const char* COLONNES_MACHINE = "m.id, m.client_id, c.nom, m.marque, m.modele, m.numero_serie, m.ip";
// The number of columns in COLONNES_MACHINE, so a query's first extra column sits at this index.
constexpr std::size_t N_MACHINE = 7;

// i is the block's offset in the row. A missing id reads as 0 and a missing ip as empty, while
// brand, model and serial stay optional.
MachineBureau machine_de(const Ligne& l, std::size_t i = 0) {
    return {entier_de(l[i]).value_or(0), entier_de(l[i + 1]).value_or(0), texte_de(l[i + 2]).value_or(""),
            texte_de(l[i + 3]), texte_de(l[i + 4]), texte_de(l[i + 5]), texte_de(l[i + 6]).value_or("")};
}

// Reads four consecutive columns from i, in the order total, noir_et_blanc, couleur, grand_format
// in which every caller selects them; a NULL stays empty.
Compteurs compteurs_de(const Ligne& l, std::size_t i) {
    return {entier_de(l[i]), entier_de(l[i + 1]), entier_de(l[i + 2]), entier_de(l[i + 3])};
}

// PostgreSQL answers a boolean as 't' or 'f', SQLite as 0 or 1.
bool vrai(const Champ& c) { return entier_de(c).value_or(0) != 0 || texte_de(c) == "t"; }

// Picks the newest reading by releve_le, with the higher id breaking a tie. It refers to the outer
// alias m, so it fits only queries that name the machines table m.
constexpr const char* DERNIER_RELEVE =
    "(SELECT r2.id FROM releves r2 WHERE r2.machine_id = m.id ORDER BY r2.releve_le DESC, r2.id DESC LIMIT 1)";

// Reads the columns in REQUETE_CLIENTS' order: id, name, creation, active token, machine count,
// latest reading time, latest reception time.
ClientBureau client_de(const Ligne& l) {
    return {entier_de(l[0]).value_or(0), texte_de(l[1]).value_or(""), texte_de(l[2]).value_or(""), vrai(l[3]),
            entier_de(l[4]).value_or(0), texte_de(l[5]), texte_de(l[6])};
}

// The query has no WHERE or ORDER BY, so each caller appends its own. It counts machines, where
// Depot::lister_clients counts documents.
const std::string REQUETE_CLIENTS =
    "SELECT c.id, c.nom, c.cree_le,"
    " EXISTS (SELECT 1 FROM jetons j WHERE j.client_id = c.id AND j.revoque_le IS NULL),"
    " (SELECT COUNT(*) FROM machines m WHERE m.client_id = c.id),"
    " (SELECT MAX(d.releve_le) FROM documents d WHERE d.client_id = c.id),"
    " (SELECT MAX(d.recu_le) FROM documents d WHERE d.client_id = c.id)"
    " FROM clients c";

}  // namespace

// Same format as maintenant_utc, shifted by decalage: minus 24 hours gives this same time
// yesterday, a bound comparable with stored times.
std::string utc_decale(std::chrono::seconds decalage) {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + decalage);
    std::tm u{};
    gmtime_r(&t, &u);
    char tampon[32];
    std::strftime(tampon, sizeof tampon, "%Y-%m-%d %H:%M:%S", &u);
    return tampon;
}

// Returns true when the account is created, and false when an existing account had its password
// replaced; the value is stored exactly as passed.
bool enregistrer_compte(Depot& depot, const std::string& nom, const std::string& mot_de_passe) {
    return depot.en_ecriture([&](Connexion& c) {
        const auto l = c.requete("SELECT id FROM comptes WHERE nom = $1", {nom});
        if (l.empty()) {
            c.requete("INSERT INTO comptes (nom, mot_de_passe, cree_le) VALUES ($1, $2, $3)",
                      {nom, mot_de_passe, maintenant_utc()});
            return true;
        }
        c.requete("UPDATE comptes SET mot_de_passe = $2 WHERE id = $1", {l[0][0], mot_de_passe});
        // A new password ends whatever sessions the old one opened.
        c.requete("DELETE FROM sessions WHERE compte_id = $1", {l[0][0]});
        return false;
    });
}

std::optional<Compte> trouver_compte(Depot& depot, const std::string& nom) {
    return depot.avec_connexion([&](Connexion& c) -> std::optional<Compte> {
        const auto l = c.requete("SELECT id, nom, mot_de_passe FROM comptes WHERE nom = $1", {nom});
        if (l.empty()) return std::nullopt;
        return Compte{entier_de(l[0][0]).value_or(0), texte_de(l[0][1]).value_or(""), texte_de(l[0][2]).value_or("")};
    });
}

// Expired sessions are purged on every opening, so the table holds the valid ones plus any that
// expired since the last login. The session is stored under its digest, empreinte.
void ouvrir_session(Depot& depot, std::int64_t compte_id, const Octets& empreinte, const std::string& jeton_formulaires,
                    const std::string& expire_le) {
    depot.en_ecriture([&](Connexion& c) {
        const auto maintenant = maintenant_utc();
        c.requete("DELETE FROM sessions WHERE expire_le < $1", {maintenant});
        c.requete("INSERT INTO sessions (compte_id, empreinte, jeton_formulaires, cree_le, expire_le)"
                  " VALUES ($1, $2, $3, $4, $5)",
                  {compte_id, empreinte, jeton_formulaires, maintenant, expire_le});
    });
}

// Expiry is strict, so a session whose expire_le equals maintenant is no longer found. maintenant
// comes from the caller and must be in the stored format for the text comparison to hold.
std::optional<SessionBureau> trouver_session(Depot& depot, const Octets& empreinte, const std::string& maintenant) {
    return depot.avec_connexion([&](Connexion& c) -> std::optional<SessionBureau> {
        const auto l = c.requete(
            "SELECT s.id, s.compte_id, k.nom, s.jeton_formulaires FROM sessions s JOIN comptes k ON k.id = s.compte_id"
            " WHERE s.empreinte = $1 AND s.expire_le > $2",
            {empreinte, maintenant});
        if (l.empty()) return std::nullopt;
        return SessionBureau{entier_de(l[0][0]).value_or(0), entier_de(l[0][1]).value_or(0),
                             texte_de(l[0][2]).value_or(""), texte_de(l[0][3]).value_or("")};
    });
}

// An unknown digest deletes nothing and raises nothing.
void fermer_session(Depot& depot, const Octets& empreinte) {
    depot.en_ecriture([&](Connexion& c) { c.requete("DELETE FROM sessions WHERE empreinte = $1", {empreinte}); });
}

void noter_echec_connexion(Depot& depot, const std::string& nom, const std::string& adresse, const std::string& le) {
    depot.en_ecriture([&](Connexion& c) {
        c.requete("INSERT INTO tentatives_connexion (nom, adresse, le) VALUES ($1, $2, $3)", {nom, adresse, le});
        // Kept a day: longer than any window the limit looks at.
        c.requete("DELETE FROM tentatives_connexion WHERE le < $1", {utc_decale(-std::chrono::hours(24))});
    });
}

// Gets both counts in one round trip; an attempt exactly at depuis is counted.
Echecs compter_echecs(Depot& depot, const std::string& nom, const std::string& adresse, const std::string& depuis) {
    return depot.avec_connexion([&](Connexion& c) {
        const auto l = c.requete(
            "SELECT (SELECT COUNT(*) FROM tentatives_connexion WHERE nom = $1 AND le >= $3),"
            " (SELECT COUNT(*) FROM tentatives_connexion WHERE adresse = $2 AND le >= $3)",
            {nom, adresse, depuis});
        return Echecs{entier_de(l.at(0).at(0)).value_or(0), entier_de(l.at(0).at(1)).value_or(0)};
    });
}

// Deleting the name's rows also takes them out of their addresses' counts.
void oublier_echecs(Depot& depot, const std::string& nom) {
    depot.en_ecriture([&](Connexion& c) { c.requete("DELETE FROM tentatives_connexion WHERE nom = $1", {nom}); });
}

// A NULL key lands under "" and a NULL value reads as 0.
std::map<std::string, std::int64_t> lire_seuils(Depot& depot) {
    return depot.avec_connexion([](Connexion& c) {
        std::map<std::string, std::int64_t> r;
        for (const auto& l : c.requete("SELECT cle, valeur FROM seuils_alertes"))
            r[texte_de(l[0]).value_or("")] = entier_de(l[1]).value_or(0);
        return r;
    });
}

// Keeps one row per key: a second call for the same key overwrites its value.
void changer_seuil(Depot& depot, const std::string& cle, std::int64_t valeur) {
    depot.en_ecriture([&](Connexion& c) {
        c.requete("INSERT INTO seuils_alertes (cle, valeur) VALUES ($1, $2)"
                  " ON CONFLICT (cle) DO UPDATE SET valeur = excluded.valeur",
                  {cle, valeur});
    });
}

std::vector<ClientBureau> clients_bureau(Depot& depot) {
    return depot.avec_connexion([](Connexion& c) {
        std::vector<ClientBureau> r;
        for (const auto& l : c.requete(REQUETE_CLIENTS + " ORDER BY c.nom")) r.push_back(client_de(l));
        return r;
    });
}

std::optional<ClientBureau> client_bureau(Depot& depot, std::int64_t id) {
    return depot.avec_connexion([&](Connexion& c) -> std::optional<ClientBureau> {
        const auto l = c.requete(REQUETE_CLIENTS + " WHERE c.id = $1", {id});
        if (l.empty()) return std::nullopt;
        return client_de(l[0]);
    });
}

// Runs two queries on one connection. The first gives one row per machine with its latest reading,
// through a LEFT JOIN so that a machine without readings still appears with empty fields. The
// second gives the levels of those latest readings, attached through par_releve, which maps a
// reading's id to its machine's index in r.
std::vector<EtatMachine> machines_du_client(Depot& depot, std::int64_t client_id) {
    return depot.avec_connexion([&](Connexion& c) {
        std::vector<EtatMachine> r;
        std::map<std::int64_t, std::size_t> par_releve;
        for (const auto& l : c.requete(
                 std::string("SELECT ") + COLONNES_MACHINE +
                     ", r.id, r.releve_le, r.nom_reseau, r.total, r.noir_et_blanc, r.couleur, r.grand_format"
                     " FROM machines m JOIN clients c ON c.id = m.client_id"
                     " LEFT JOIN releves r ON r.id = " + DERNIER_RELEVE +
                     " WHERE m.client_id = $1 ORDER BY m.marque, m.modele, m.numero_serie, m.ip",
                 {client_id})) {
            // After the machine block come the reading id at N_MACHINE, its time at +1, the
            // network name at +2, and the counters from +3 to +6.
            EtatMachine e{machine_de(l), texte_de(l[N_MACHINE + 1]), texte_de(l[N_MACHINE + 2]),
                          compteurs_de(l, N_MACHINE + 3), {}};
            // A machine with no reading gets no entry, so no level can attach to it.
            if (const auto releve = entier_de(l[N_MACHINE])) par_releve[*releve] = r.size();
            r.push_back(std::move(e));
        }
        // Levels arrive ordered by reading, genre and indice, so each machine's list keeps that
        // order.
        for (const auto& l : c.requete(
                 "SELECT n.releve_id, n.genre, n.description, n.couleur, n.pourcent FROM niveaux n"
                 " JOIN releves r ON r.id = n.releve_id JOIN machines m ON m.id = r.machine_id"
                 " WHERE m.client_id = $1 AND r.id = " + std::string(DERNIER_RELEVE) +
                     " ORDER BY n.releve_id, n.genre, n.indice",
                 {client_id})) {
            const auto i = par_releve.find(entier_de(l[0]).value_or(-1));
            // A level whose reading id is not in the map is left out.
            if (i == par_releve.end()) continue;
            r[i->second].niveaux.push_back(
                {texte_de(l[1]).value_or(""), texte_de(l[2]).value_or(""), texte_de(l[3]), entier_de(l[4])});
        }
        return r;
    });
}

std::optional<MachineBureau> machine_bureau(Depot& depot, std::int64_t id) {
    return depot.avec_connexion([&](Connexion& c) -> std::optional<MachineBureau> {
        const auto l = c.requete(std::string("SELECT ") + COLONNES_MACHINE +
                                     " FROM machines m JOIN clients c ON c.id = m.client_id WHERE m.id = $1",
                                 {id});
        if (l.empty()) return std::nullopt;
        return machine_de(l[0]);
    });
}

// Lists oldest first, with id breaking ties between readings taken at the same time.
std::vector<ReleveBureau> historique_machine(Depot& depot, std::int64_t machine_id) {
    return depot.avec_connexion([&](Connexion& c) {
        std::vector<ReleveBureau> r;
        for (const auto& l : c.requete("SELECT releve_le, total, noir_et_blanc, couleur, grand_format FROM releves"
                                       " WHERE machine_id = $1 ORDER BY releve_le, id",
                                       {machine_id}))
            r.push_back({texte_de(l[0]).value_or(""), compteurs_de(l, 1)});
        return r;
    });
}

std::vector<LigneFacturation> lignes_facturation(Depot& depot, const std::string& debut, const std::string& fin,
                                                 std::optional<std::int64_t> client_id) {
    return depot.avec_connexion([&](Connexion& c) {
        // The first and last reading of each machine inside the period, each found through the
        // (machine, time) index; machines without one in the period are left out.
        const std::string sql =
            std::string("SELECT ") + COLONNES_MACHINE +
            ", p.releve_le, p.total, p.noir_et_blanc, p.couleur, p.grand_format,"
            " d.releve_le, d.total, d.noir_et_blanc, d.couleur, d.grand_format FROM ("
            "SELECT m.id AS machine,"
            " (SELECT r.id FROM releves r WHERE r.machine_id = m.id AND r.releve_le >= $1 AND r.releve_le <= $2"
            "  ORDER BY r.releve_le, r.id LIMIT 1) AS premier,"
            " (SELECT r.id FROM releves r WHERE r.machine_id = m.id AND r.releve_le >= $1 AND r.releve_le <= $2"
            "  ORDER BY r.releve_le DESC, r.id DESC LIMIT 1) AS dernier"
            " FROM machines m" + std::string(client_id ? " WHERE m.client_id = $3" : "") + ") x"
            " JOIN machines m ON m.id = x.machine JOIN clients c ON c.id = m.client_id"
            " JOIN releves p ON p.id = x.premier JOIN releves d ON d.id = x.dernier"
            " ORDER BY c.nom, m.marque, m.modele, m.numero_serie, m.ip, m.id";
        std::vector<LigneFacturation> r;
        // $3 appears in the SQL only when client_id is given, and only then does parametres get a
        // third value, so the two stay in step.
        std::vector<Champ> parametres{debut, fin};
        if (client_id) parametres.emplace_back(*client_id);
        // Reads the first reading's time at N_MACHINE and its counters at +1 to +4, then the last
        // reading's time at +5 and its counters at +6 to +9. A machine with a single reading in
        // the period shows that reading on both sides.
        for (const auto& l : c.requete(sql, parametres))
            r.push_back({machine_de(l), texte_de(l[N_MACHINE]).value_or(""), texte_de(l[N_MACHINE + 5]).value_or(""),
                         compteurs_de(l, N_MACHINE + 1), compteurs_de(l, N_MACHINE + 6)});
        return r;
    });
}

// The threshold is strict: pourcent 10 lists 9 but not 10. The genre 'bac_recuperateur', NULL
// percentages and negative ones are excluded, and the lowest come first.
std::vector<NiveauBas> niveaux_bas(Depot& depot, std::int64_t pourcent) {
    return depot.avec_connexion([&](Connexion& c) {
        std::vector<NiveauBas> r;
        for (const auto& l : c.requete(
                 std::string("SELECT ") + COLONNES_MACHINE +
                     ", r.releve_le, n.genre, n.description, n.couleur, n.pourcent"
                     " FROM machines m JOIN clients c ON c.id = m.client_id"
                     " JOIN releves r ON r.id = " + DERNIER_RELEVE +
                     " JOIN niveaux n ON n.releve_id = r.id"
                     " WHERE n.genre <> 'bac_recuperateur' AND n.pourcent IS NOT NULL AND n.pourcent >= 0"
                     " AND n.pourcent < $1 ORDER BY n.pourcent, c.nom, m.id",
                 {pourcent}))
            r.push_back({machine_de(l), texte_de(l[N_MACHINE]).value_or(""),
                         {texte_de(l[N_MACHINE + 1]).value_or(""), texte_de(l[N_MACHINE + 2]).value_or(""),
                          texte_de(l[N_MACHINE + 3]), entier_de(l[N_MACHINE + 4])}});
        return r;
    });
}

// Gives three numbers, each followed by "/", such as "120/8/5/". The text changes when a document
// or token is inserted or a token is revoked, and the maximum of an empty table reads as 0.
std::string etat_des_envois(Depot& depot) {
    return depot.avec_connexion([](Connexion& c) {
        const auto l = c.requete("SELECT (SELECT MAX(id) FROM documents), (SELECT MAX(id) FROM jetons),"
                                 " (SELECT COUNT(*) FROM jetons WHERE revoque_le IS NULL)");
        std::string r;
        for (const auto& v : l.at(0)) r += std::to_string(entier_de(v).value_or(0)) + "/";
        return r;
    });
}

// OFFSET 1 picks the reading before the latest. The inner joins drop machines with fewer than two
// readings, and only machines whose latest reading is at or after depuis are kept.
std::vector<CompteurEnArriere> compteurs_en_arriere(Depot& depot, const std::string& depuis) {
    return depot.avec_connexion([&](Connexion& c) {
        // Each machine's latest reading against the one before it: two index seeks a machine,
        // whatever the length of its history.
        const std::string sql =
            std::string("SELECT ") + COLONNES_MACHINE +
            ", p.releve_le, x.releve_le, p.total, x.total, p.noir_et_blanc, x.noir_et_blanc, p.couleur, x.couleur"
            " FROM (SELECT m.id AS machine,"
            "  (SELECT r.id FROM releves r WHERE r.machine_id = m.id ORDER BY r.releve_le DESC, r.id DESC LIMIT 1)"
            "   AS dernier,"
            "  (SELECT r.id FROM releves r WHERE r.machine_id = m.id ORDER BY r.releve_le DESC, r.id DESC LIMIT 1"
            "   OFFSET 1) AS precedent FROM machines m) y"
            " JOIN releves x ON x.id = y.dernier JOIN releves p ON p.id = y.precedent"
            " JOIN machines m ON m.id = y.machine JOIN clients c ON c.id = m.client_id"
            " WHERE x.releve_le >= $1"
            " AND (p.total > x.total OR p.noir_et_blanc > x.noir_et_blanc OR p.couleur > x.couleur)"
            " ORDER BY x.releve_le DESC, m.id";
        std::vector<CompteurEnArriere> r;
        for (const auto& l : c.requete(sql, {depuis})) {
            const auto machine = machine_de(l);
            const auto avant_le = texte_de(l[N_MACHINE]).value_or("");
            const auto le = texte_de(l[N_MACHINE + 1]).value_or("");
            static const char* noms[] = {"total", "noir_et_blanc", "couleur"};
            // The SQL only says that some counter fell; this loop finds which one, checking total,
            // then noir_et_blanc, then couleur. For example, a total of 1500 followed by 1200
            // gives a "total" line with 1500 and 1200, even if couleur fell too.
            for (std::size_t k = 0; k < 3; ++k) {
                // The counters come in before and after pairs from N_MACHINE + 2: total at +2 and
                // +3, noir_et_blanc at +4 and +5, couleur at +6 and +7.
                const auto avant = entier_de(l[N_MACHINE + 2 + 2 * k]);
                const auto apres = entier_de(l[N_MACHINE + 3 + 2 * k]);
                // Both values must be present, so a counter that is NULL on either side is never
                // compared.
                if (avant && apres && *apres < *avant) {
                    r.push_back({machine, avant_le, le, noms[k], *avant, *apres});
                    break;  // one line per reading: the first counter that fell says it
                }
            }
        }
        return r;
    });
}

}  // namespace nubro::stockage
