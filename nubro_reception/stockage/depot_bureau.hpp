#pragma once
// The desk's queries on the store: staff accounts and sessions, failed sign-ins, alert thresholds,
// and the read-only views of customers, machines, readings and billing. Bound parameters only.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "stockage/depot.hpp"

namespace nubro::stockage {

// The current time moved by `decalage`, in the database's form ('YYYY-MM-DD HH:MM:SS', UTC).
std::string utc_decale(std::chrono::seconds decalage);

struct Compte {
    std::int64_t id;
    std::string nom;
    std::string mot_de_passe;   // Argon2id string, as crypto_pwhash_str writes it
};

struct SessionBureau {
    std::int64_t id;
    std::int64_t compte_id;
    std::string compte;
    std::string jeton_formulaires;
};

// Creates the account, or replaces its password and ends its sessions. True when created.
bool enregistrer_compte(Depot& depot, const std::string& nom, const std::string& mot_de_passe_argon2);
std::optional<Compte> trouver_compte(Depot& depot, const std::string& nom);

void ouvrir_session(Depot& depot, std::int64_t compte_id, const Octets& empreinte, const std::string& jeton_formulaires,
                    const std::string& expire_le);
// The session whose cookie has this hash, if it has not expired at `maintenant`.
std::optional<SessionBureau> trouver_session(Depot& depot, const Octets& empreinte, const std::string& maintenant);
void fermer_session(Depot& depot, const Octets& empreinte);

// Failed sign-ins, for the rate limit: they are kept a day.
void noter_echec_connexion(Depot& depot, const std::string& nom, const std::string& adresse, const std::string& le);
struct Echecs {
    std::int64_t pour_le_compte = 0;
    std::int64_t pour_l_adresse = 0;
};
Echecs compter_echecs(Depot& depot, const std::string& nom, const std::string& adresse, const std::string& depuis);
void oublier_echecs(Depot& depot, const std::string& nom);

// Alert thresholds by name; a missing one keeps the program's default.
std::map<std::string, std::int64_t> lire_seuils(Depot& depot);
void changer_seuil(Depot& depot, const std::string& cle, std::int64_t valeur);

struct Compteurs {
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> noir_et_blanc;
    std::optional<std::int64_t> couleur;
    std::optional<std::int64_t> grand_format;
};

struct ClientBureau {
    std::int64_t id;
    std::string nom;
    std::string cree_le;
    bool jeton_actif;
    std::int64_t machines;
    std::optional<std::string> dernier_releve;   // the reading's own time
    std::optional<std::string> dernier_recu;     // when the service received it
};
std::vector<ClientBureau> clients_bureau(Depot& depot);
std::optional<ClientBureau> client_bureau(Depot& depot, std::int64_t id);

struct MachineBureau {
    std::int64_t id;
    std::int64_t client_id;
    std::string client;
    std::optional<std::string> marque;
    std::optional<std::string> modele;
    std::optional<std::string> numero_serie;
    std::string ip;
};

struct NiveauBureau {
    std::string genre;
    std::string description;
    std::optional<std::string> couleur;
    std::optional<std::int64_t> pourcent;
};

struct EtatMachine {
    MachineBureau machine;
    std::optional<std::string> dernier_releve;
    std::optional<std::string> nom_reseau;
    Compteurs compteurs;
    std::vector<NiveauBureau> niveaux;
};
// Each machine of the customer with its latest reading's meters and supply levels.
std::vector<EtatMachine> machines_du_client(Depot& depot, std::int64_t client_id);
std::optional<MachineBureau> machine_bureau(Depot& depot, std::int64_t id);

struct ReleveBureau {
    std::string releve_le;
    Compteurs compteurs;
};
// Every reading of the machine, oldest first.
std::vector<ReleveBureau> historique_machine(Depot& depot, std::int64_t machine_id);

struct LigneFacturation {
    MachineBureau machine;
    std::string premier_le;
    std::string dernier_le;
    Compteurs premier;
    Compteurs dernier;
};
// Per machine that has readings between `debut` and `fin` (both 'YYYY-MM-DD HH:MM:SS', inclusive):
// its first and last reading there. One customer, or all of them.
std::vector<LigneFacturation> lignes_facturation(Depot& depot, const std::string& debut, const std::string& fin,
                                                 std::optional<std::int64_t> client_id);

struct NiveauBas {
    MachineBureau machine;
    std::string releve_le;
    NiveauBureau niveau;
};
// Supplies below `pourcent` on each machine's latest reading (waste toner boxes aside: they fill).
std::vector<NiveauBas> niveaux_bas(Depot& depot, std::int64_t pourcent);

// What the alerts depend on in the database, in one short text: the latest document and token,
// and how many tokens are live. Equal texts, equal alerts (thresholds and the hour aside).
std::string etat_des_envois(Depot& depot);

struct CompteurEnArriere {
    MachineBureau machine;
    std::string precedent_le;
    std::string releve_le;
    std::string compteur;        // "total", "noir_et_blanc" or "couleur"
    std::int64_t avant;
    std::int64_t apres;
};
// Machines whose latest reading, taken since `depuis`, has its total, N&B or colour counter below
// the reading before it (a replaced or reset machine, until its next reading).
std::vector<CompteurEnArriere> compteurs_en_arriere(Depot& depot, const std::string& depuis);

}  // namespace nubro::stockage
