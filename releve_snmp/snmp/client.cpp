/*
 * Reads SNMP values from one device over UDP. ClientSnmp::echange encodes a request (community for
 * v1/v2c, SessionV3 for v3) and sends it through a Canal, retrying within a per-try wait and an
 * overall deadline. It keeps only datagrams from the agent that decode as answers to its request
 * id. lire maps a GetRequest answer onto the requested OIDs, and parcourir walks a subtree with
 * GETBULK or GETNEXT, bounded by a count, a byte budget, an abandon flag and the deadline.
 * ouvrir_client tries the configured versions in order until the identity OIDs answer, and
 * ReserveCanaux lends walk channels out for reuse.
 */
#include "snmp/client.hpp"

#include "commun/asio_autonome.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>
#include <unordered_map>

#include "commun/erreurs.hpp"
#include "snmp/canal_udp.hpp"

namespace releve::snmp {

// Collects the system's text for each refused send, filled only by envoi_refuse.
ListeEnvoisRefuses ENVOIS_REFUSES;

namespace {

// Request ids are drawn from 1 to 134217727 (2^27 - 1), never 0.
constexpr std::uint32_t ID_MAXIMUM = (1u << 27) - 1;
constexpr const char* PROBLEME_BUDGET = "lecture arrêtée : trop de données pour une seule machine";
constexpr const char* PROBLEME_ABANDON = "lecture abandonnée";

// Records the failure, then aborts the exchange. Both an unparsable address and a send refused by
// the system go through here.
[[noreturn]] void envoi_refuse(const std::string& description) {
    ENVOIS_REFUSES.ajouter(description);
    throw ErreurSnmp("machine injoignable (" + description + ")");
}

}  // namespace

// The walk's channel: the UDP engine on an event loop of its own. A walk borrows one for all its
// exchanges (hundreds): an exchange then costs its send and its receives, not a socket, an event
// loop and a 64 KiB buffer of its own.
class Canal {
public:
    // Sends and throws on failure; appends the system's text to ENVOIS_REFUSES.
    void envoyer(const asio::ip::udp::endpoint& destination, const Octets& message) {
        // Any nonzero error code throws, so a returning call means the datagram was handed to the
        // system.
        if (auto ec = udp_.envoyer(destination, message)) envoi_refuse(ec.message());
    }

    // One datagram before the deadline; nullopt when the deadline passes.
    std::optional<std::span<const std::uint8_t>> recevoir(Horloge::time_point limite) {
        std::error_code erreur;
        auto datagramme = udp_.recevoir_avant(limite, erreur);
        // A real receive failure throws. A deadline that passes without an answer is only nullopt,
        // left for the caller's retry loop.
        if (erreur) throw ErreurSnmp("connexion refusée ou réseau injoignable (" + erreur.message() + ")");
        return datagramme;
    }

    // Where the last datagram received came from.
    const asio::ip::udp::endpoint& source() const { return udp_.source(); }

private:
    // Concurrency hint of 1: the context is only run from the thread that uses the channel.
    asio::io_context contexte_{1};
    // Declared after the context: closed first, before the context goes.
    CanalUdp udp_{contexte_};
};

ReserveCanaux::Pret::Pret(ReserveCanaux* reserve, std::unique_ptr<Canal> canal)
    : reserve_(reserve), canal_(std::move(canal)) {}

// The moved-from loan keeps a null canal_, so its destructor gives nothing back and a channel is
// never returned twice.
ReserveCanaux::Pret::Pret(Pret&& autre) noexcept : reserve_(autre.reserve_), canal_(std::move(autre.canal_)) {}

ReserveCanaux::Pret::~Pret() {
    // The reserve must outlive every loan, because the destructor calls back into it.
    if (canal_) reserve_->rendre(std::move(canal_));
}

ReserveCanaux::ReserveCanaux() = default;
ReserveCanaux::~ReserveCanaux() = default;

ReserveCanaux::Pret ReserveCanaux::emprunter() {
    {
        std::lock_guard verrou(mutex_);
        // Most recently returned channel first.
        if (!libres_.empty()) {
            auto canal = std::move(libres_.back());
            libres_.pop_back();
            return Pret(this, std::move(canal));
        }
        // Room for its return is made now: giving back never fails.
        libres_.reserve(crees_ + 1);
        ++crees_;
    }
    // Built outside the lock, so allocating the channel's buffer does not hold up other borrowers.
    return Pret(this, std::make_unique<Canal>());
}

void ReserveCanaux::rendre(std::unique_ptr<Canal> canal) {
    std::lock_guard verrou(mutex_);
    libres_.push_back(std::move(canal));
}

std::size_t ReserveCanaux::crees() const {
    std::lock_guard verrou(mutex_);
    return crees_;
}

std::chrono::steady_clock::duration duree_attente(double secondes) {
    constexpr double PLAFOND = 1e7;  // about four months
    if (!(secondes > 0)) return Horloge::duration::zero();
    return std::chrono::duration_cast<Horloge::duration>(std::chrono::duration<double>(std::min(secondes, PLAFOND)));
}

std::uint32_t tirer_id_requete() {
    // One generator per thread: the reading pools and the sweep draw without a lock.
    thread_local std::mt19937 generateur{std::random_device{}()};
    std::uniform_int_distribution<std::uint32_t> loi(1, ID_MAXIMUM);
    return loi(generateur);
}

const std::vector<std::string>& oids_identite() {
    // Built once, on first call, by a function-local static.
    static const std::vector<std::string> oids{OID_SYS_DESCR, OID_SYS_OBJECT_ID, OID_SYS_NAME};
    return oids;
}

// Requested OIDs come first, in request order, each ABSENT until a binding fills it. Unrequested
// bindings follow in arrival order. A repeated OID keeps its last value, and end-of-branch markers
// leave their slot ABSENT. For example, asking for A and B and getting B=5 and C=7 yields [(A,
// ABSENT), (B, 5), (C, 7)].
ValeursLues valeurs_du_get(const std::vector<std::string>& oids, Reponse reponse) {
    ValeursLues valeurs;
    // An agent may add any number of unrequested bindings: index them instead of scanning.
    std::unordered_map<std::string, std::size_t> index;
    auto entree = [&](std::string oid) -> Valeur& {
        auto [it, nouveau] = index.try_emplace(oid, valeurs.size());
        if (nouveau) valeurs.emplace_back(std::move(oid), ABSENT);
        return valeurs[it->second].second;
    };
    for (const auto& oid : oids) entree(oid);
    for (auto& [oid, valeur] : reponse.liaisons) {
        if (!est_fin_branche(valeur)) entree(std::move(oid)) = std::move(valeur);
    }
    return valeurs;
}

// Any value other than V1 or V3 is named v2c.
const char* nom_version(VersionSnmp version) {
    switch (version) {
        case V1: return "v1";
        case V3: return "v3";
        default: return "v2c";
    }
}

// Linear scan; returns the first match, or nullptr.
const Valeur* trouver(const ValeursLues& valeurs, std::string_view oid) {
    for (const auto& [cle, valeur] : valeurs) {
        if (cle == oid) return &valeur;
    }
    return nullptr;
}

// Takes n only while at least n remains; a failed compare_exchange_weak reloads reste and retries.
// When too little remains, the remainder is zeroed for every other user. For example, with 100
// left, taking 30 leaves 70, then taking 80 returns false and leaves 0.
bool BudgetOctets::prendre(std::size_t n) {
    auto reste = restant_.load();
    while (reste >= n) {
        if (restant_.compare_exchange_weak(reste, reste - n)) return true;
    }
    restant_.store(0);
    return false;
}

// An estimate: the OID's length plus the text's length, or 8 bytes for a value with no text.
std::size_t taille_liaison(const std::string& oid, const Valeur& valeur) {
    const auto* t = texte_de(valeur);
    return oid.size() + (t ? t->size() : sizeof(std::uint64_t));
}

ClientSnmp::ClientSnmp(std::string ip, std::string communaute, double delai, int essais, std::uint16_t port,
                       VersionSnmp version)
    : ip_(std::move(ip)), communaute_(std::move(communaute)), delai_(delai), essais_(essais), port_(port),
      version_(version) {}

ClientSnmp::ClientSnmp(std::string ip, std::shared_ptr<const SessionV3> session, double delai, int essais,
                       std::uint16_t port)
    : ip_(std::move(ip)), delai_(delai), essais_(essais), port_(port), version_(V3), session_(std::move(session)) {}

Reponse ClientSnmp::echange(TypePdu type_pdu, ChampsPdu champs, const std::vector<std::string>& oids, Canal* canal,
                            Horloge::time_point echeance) const {
    // The id and message are fixed for all tries, so an answer to an earlier send is still
    // accepted after a retry.
    const auto id = tirer_id_requete();
    const auto message = session_ ? session_->requete(type_pdu, champs, oids, id)
                                  : construire_requete(communaute_, type_pdu, id, champs, oids, version_);
    std::error_code ec;
    // Only IPv4 text is accepted; a malformed ip is reported like a refused send.
    const auto adresse = asio::ip::make_address_v4(ip_, ec);
    if (ec) envoi_refuse(ec.message());
    const asio::ip::udp::endpoint agent(adresse, port_);
    std::unique_ptr<Canal> propre;
    if (canal == nullptr) {
        propre = std::make_unique<Canal>();
        canal = propre.get();
    }
    const auto attente = duree_attente(delai_);

    // essais_ counts resends after the first, and a negative count means exactly one send. With
    // essais_ = 1 there are at most two sends.
    for (int essai = 0; essai <= std::max(essais_, 0); ++essai) {
        if (Horloge::now() >= echeance) throw ErreurSnmp(PROBLEME_ECHEANCE);
        canal->envoyer(agent, message);
        const auto envoi = Horloge::now();
        // Each try waits attente, cut short by the overall deadline.
        const auto limite = echeance - envoi > attente ? envoi + attente : echeance;
        // A try ends when recevoir returns nullopt. Datagrams from another source, or that fail to
        // decode for this id, are skipped without extending the limit.
        while (auto datagramme = canal->recevoir(limite)) {
            if (canal->source() != agent) continue;
            if (session_) {
                auto v3 = session_->lire(*datagramme, id);
                if (!v3) continue;
                // The report kind, the agent's engine and whether the report was authenticated go
                // to the caller, which ouvrir_v3 uses to resynchronise.
                if (v3->rapport) throw RapportRecu(*v3->rapport, std::move(v3->moteur), v3->authentifiee);
                return std::move(v3->reponse);
            }
            if (auto reponse = lire_reponse(*datagramme, id)) return std::move(*reponse);
        }
    }
    // A passed deadline is reported as such. Otherwise every try stayed silent.
    if (Horloge::now() >= echeance) throw ErreurSnmp(PROBLEME_ECHEANCE);
    throw PasDeReponse();
}

ValeursLues ClientSnmp::lire(const std::vector<std::string>& oids, Canal* canal) const {
    return valeurs_du_get(oids, echange(TypePdu::GetRequest, {}, oids, canal));
}

Parcours ClientSnmp::parcourir(const std::string& racine, const BornesParcours& bornes) const {
    Parcours parcours;
    auto& resultats = parcours.resultats;
    std::string position = racine;
    std::optional<std::string> dernier;
    // GETBULK except under v1; max-repetitions starts at 20 and is halved on error status 1.
    bool en_bulk = version_ != V1;
    std::uint32_t repetitions = 20;
    auto* budget = bornes.budget;
    std::optional<ReserveCanaux::Pret> pret;
    std::unique_ptr<Canal> propre;
    Canal* canal = nullptr;
    // A borrowed channel goes back to the reserve when pret is destroyed at any return.
    if (bornes.canaux) {
        pret.emplace(bornes.canaux->emprunter());
        canal = &**pret;
    } else {
        propre = std::make_unique<Canal>();
        canal = propre.get();
    }

    while (resultats.size() < bornes.maximum) {
        if (budget && budget->epuise()) {
            parcours.probleme = PROBLEME_BUDGET;
            return parcours;
        }
        if (bornes.abandon && bornes.abandon->load()) {
            parcours.probleme = PROBLEME_ABANDON;
            return parcours;
        }
        Reponse reponse;
        try {
            reponse = en_bulk ? echange(TypePdu::GetBulkRequest, {.repetitions_max = repetitions}, {position}, canal,
                                         bornes.echeance)
                              : echange(TypePdu::GetNextRequest, {}, {position}, canal, bornes.echeance);
        } catch (const PasDeReponse&) {
            // The fallback applies only before the first value. Silence later ends the walk with a
            // problem.
            if (en_bulk && resultats.empty()) {
                // Some v2c agents never answer GETBULK: carry on with GETNEXT from the same place.
                en_bulk = false;
                continue;
            }
            parcours.probleme = "la machine a cessé de répondre pendant la lecture";
            return parcours;
        } catch (const ErreurSnmp& e) {
            parcours.probleme = e.what();
            return parcours;
        }

        // In SNMP, status 1 is tooBig: the same position is asked again with fewer repetitions,
        // 20, 10, 5, 2, 1. A tooBig at 1 falls through and ends the walk.
        if (reponse.statut_erreur == 1 && en_bulk && repetitions > 1) {
            repetitions = std::max<std::uint32_t>(repetitions / 2, 1);
            continue;
        }
        if (reponse.statut_erreur != 0 || reponse.liaisons.empty()) {
            // Status 2 (noSuchName, the end of the view under v1 GETNEXT), or an error before any
            // value, ends the walk silently. Any other error after values is recorded as arret.
            if (reponse.statut_erreur != 0 && reponse.statut_erreur != 2 && !resultats.empty()) {
                parcours.arret = "la machine a répondu par une erreur SNMP (statut " +
                                 std::to_string(reponse.statut_erreur) + ") au milieu de la lecture";
            }
            return parcours;
        }

        for (auto& [oid, valeur] : reponse.liaisons) {
            // The walk ends at an end-of-view marker, at the first OID outside the subtree, or at
            // an OID not strictly after the previous one, so an agent that loops cannot repeat
            // forever.
            if (est_fin_branche(valeur) || !_dans_branche(oid, racine) || (dernier && !cle_inferieure(*dernier, oid))) {
                return parcours;
            }
            if (budget && !budget->prendre(taille_liaison(oid, valeur))) {
                parcours.probleme = PROBLEME_BUDGET;
                return parcours;
            }
            dernier = oid;
            resultats.emplace_back(std::move(oid), std::move(valeur));
        }
        // dernier is set here, since every binding either returned or was accepted; the next
        // request starts after it.
        position = *dernier;
    }
    // Reached only when the count limit stops the loop.
    parcours.arret = "limite de " + std::to_string(bornes.maximum) + " valeurs atteinte";
    return parcours;
}

namespace {

// The engine of the agent at ip: a probe without user or key, sent at most twice, whose Report
// carries the engine id, boots and time. PasDeReponse when nothing answers so.
MoteurV3 decouvrir_moteur(const std::string& ip, std::uint16_t port, double delai, Canal* canal) {
    std::error_code ec;
    const auto adresse = asio::ip::make_address_v4(ip, ec);
    if (ec) envoi_refuse(ec.message());
    const asio::ip::udp::endpoint agent(adresse, port);
    std::unique_ptr<Canal> propre;
    if (canal == nullptr) {
        propre = std::make_unique<Canal>();
        canal = propre.get();
    }
    const auto id = tirer_id_requete();
    const auto message = construire_sonde_v3(id);
    // Each send gets its own full wait, with no overall deadline.
    for (int envoi = 0; envoi < 2; ++envoi) {
        canal->envoyer(agent, message);
        const auto limite = Horloge::now() + duree_attente(delai);
        while (auto datagramme = canal->recevoir(limite)) {
            if (canal->source() != agent) continue;
            auto reponse = lire_reponse_v3(*datagramme, id, nullptr);
            // Only a Report carrying a non-empty engine id counts as discovery.
            if (reponse && reponse->rapport && !reponse->moteur.id.empty()) return std::move(reponse->moteur);
        }
    }
    throw PasDeReponse();
}

Ouverture ouvrir_v3(const std::string& ip, const ReglagesSnmp& reglages, Canal* canal) {
    if (!reglages.v3) throw ErreurSnmp("SNMPv3 demandé sans utilisateur");
    const auto& identifiants = *reglages.v3;
    auto session = std::make_shared<const SessionV3>(identifiants, decouvrir_moteur(ip, reglages.port, reglages.delai, canal));
    const auto& identite = oids_identite();
    // The first request with the user's keys is sent once: an agent that counts failed
    // authentications must see at most one from us.
    for (int synchronisations = 0;; ++synchronisations) {
        ClientSnmp unique(ip, session, reglages.delai, 0, reglages.port);
        try {
            auto valeurs = unique.lire(identite, canal);
            // Once authenticated, later requests on this client may be resent once.
            return Ouverture{ClientSnmp(ip, std::move(session), reglages.delai, 1, reglages.port), std::move(valeurs)};
        } catch (const RapportRecu& r) {
            // Our clock was outside the agent's window: the signed report gives its clock, and
            // the same credentials go once more. A report nobody signed is not believed.
            if (r.rapport() != RapportV3::HorsFenetre || !r.authentifie() || synchronisations > 0) throw;
            // Rebuilt from the engine state carried in the signed report. synchronisations allows
            // this only once.
            session = std::make_shared<const SessionV3>(identifiants, r.moteur());
        } catch (const PasDeReponse&) {
            // Silence at the encryption level is reported with its own message.
            if (identifiants.niveau == NiveauSecurite::Chiffrement) throw ErreurSnmp(PROBLEME_CHIFFREMENT);
            throw;
        }
    }
}

}  // namespace

// One channel is borrowed for every version tried. An ErreurSnmp from one version is kept and the
// next version is tried.
Ouverture ouvrir_client(const std::string& ip, const ReglagesSnmp& reglages, ReserveCanaux* canaux) {
    const auto& identite = oids_identite();
    std::exception_ptr derniere;
    std::optional<ReserveCanaux::Pret> pret;
    if (canaux) pret.emplace(canaux->emprunter());
    for (const auto version : reglages.versions) {
        // Whatever becomes of v3 ends the device: no other version is tried after credentials.
        if (version == V3) return ouvrir_v3(ip, reglages, pret ? &**pret : nullptr);
        ClientSnmp client(ip, reglages.communaute, reglages.delai, 1, reglages.port, version);
        try {
            auto valeurs = client.lire(identite, pret ? &**pret : nullptr);
            return Ouverture{std::move(client), std::move(valeurs)};
        } catch (const ErreurSnmp&) {
            derniere = std::current_exception();
        }
    }
    // The caller sees the error from the last version that failed.
    if (derniere) std::rethrow_exception(derniere);
    // An empty version list: nothing was asked, so nothing answered.
    throw PasDeReponse();
}

}  // namespace releve::snmp
