#pragma once
// SNMP exchanges over UDP and the three read-only operations: GET, walk, opening.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commun/valeur.hpp"
#include "commun/verrouille.hpp"
#include "snmp/ber.hpp"
#include "snmp/reglages.hpp"
#include "snmp/session_v3.hpp"

namespace releve::snmp {

inline constexpr const char* OID_SYS_DESCR = "1.3.6.1.2.1.1.1.0";
inline constexpr const char* OID_SYS_OBJECT_ID = "1.3.6.1.2.1.1.2.0";
inline constexpr const char* OID_SYS_NAME = "1.3.6.1.2.1.1.5.0";

// Values of a GET, in request order, then any unrequested OID the agent added.
using ValeursLues = Liaisons;
const Valeur* trouver(const ValeursLues& valeurs, std::string_view oid);

struct Parcours {
    Liaisons resultats;
    std::optional<std::string> probleme;
    // Why a walk without a problem text still stopped before the end of its branch: an error
    // status after some values (noSuchName, the end of a v1 view, aside), or the limit.
    std::optional<std::string> arret;
};

// Octets of values that several walks may keep between them (OID texts and values as decoded).
// The entry limit of a walk does not bound memory: a device can hand out 65,000-octet values
// for ever. Any thread may take from it.
class BudgetOctets {
public:
    explicit BudgetOctets(std::size_t octets) : restant_(octets) {}
    BudgetOctets(const BudgetOctets&) = delete;
    BudgetOctets& operator=(const BudgetOctets&) = delete;

    // Takes n octets; when fewer remain, takes nothing, empties the budget (so that every walk
    // sharing it stops) and gives false.
    bool prendre(std::size_t n);
    bool epuise() const { return restant_.load() == 0; }

private:
    std::atomic<std::size_t> restant_;
};

// What one decoded binding costs a budget.
std::size_t taille_liaison(const std::string& oid, const Valeur& valeur);

using Horloge = std::chrono::steady_clock;

// A UDP socket with its event loop and receive buffer (client.cpp).
class Canal;

// The sockets of a run, lent to one walk or one exchange at a time and given back when it ends:
// a run makes as many sockets as it ever uses at once, whatever the number of devices and
// walks, so an office firewall or NAT has few source ports to track. Any thread may borrow; the
// reserve must outlive every loan.
class ReserveCanaux {
public:
    class Pret {
    public:
        Pret(Pret&& autre) noexcept;
        Pret& operator=(Pret&&) = delete;
        Pret(const Pret&) = delete;
        ~Pret();
        Canal& operator*() const { return *canal_; }
        Canal* operator->() const { return canal_.get(); }

    private:
        friend class ReserveCanaux;
        Pret(ReserveCanaux* reserve, std::unique_ptr<Canal> canal);
        ReserveCanaux* reserve_;
        std::unique_ptr<Canal> canal_;
    };

    ReserveCanaux();
    ~ReserveCanaux();
    ReserveCanaux(const ReserveCanaux&) = delete;
    ReserveCanaux& operator=(const ReserveCanaux&) = delete;

    Pret emprunter();
    // Sockets made so far. Only the tests ask, to check that walks share them.
    std::size_t crees() const;

private:
    void rendre(std::unique_ptr<Canal> canal);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Canal>> libres_;
    std::size_t crees_ = 0;
};

// What may end a walk before its branch does. The deadline also cuts the wait of the exchange
// under way; the abandon flag is looked at between exchanges.
struct BornesParcours {
    std::size_t maximum = 20000;
    BudgetOctets* budget = nullptr;
    Horloge::time_point echeance = Horloge::time_point::max();
    const std::atomic<bool>* abandon = nullptr;
    // The walk borrows one socket from it for all its exchanges; without one it makes its own.
    ReserveCanaux* canaux = nullptr;
};

// Problem text of a walk stopped by its reading's deadline.
inline constexpr const char* PROBLEME_ECHEANCE = "lecture arrêtée : durée maximale de lecture dépassée";

// One agent seen through one SNMP version and one community, or in v3 through one session. Never modified after
// construction, so one client serves several threads at once; each exchange has its own
// request id, and its own socket or the one its walk borrowed.
class ClientSnmp {
public:
    ClientSnmp(std::string ip, std::string communaute, double delai, int essais = 1, std::uint16_t port = 161,
               VersionSnmp version = V2C);
    // A v3 client: its community is unused, the session signs and encrypts.
    ClientSnmp(std::string ip, std::shared_ptr<const SessionV3> session, double delai, int essais = 1,
               std::uint16_t port = 161);

    const std::string& ip() const { return ip_; }
    const std::string& communaute() const { return communaute_; }
    double delai() const { return delai_; }
    int essais() const { return essais_; }
    std::uint16_t port() const { return port_; }
    VersionSnmp version() const { return version_; }
    const SessionV3* session() const { return session_.get(); }

    ValeursLues lire(const std::vector<std::string>& oids, Canal* canal = nullptr) const;
    // Never fails on the device's account: every SNMP failure becomes the problem text, and so
    // do a spent budget (the binding that does not fit is not kept), a passed deadline and an
    // abandon. Other failures (memory, Interruption) pass.
    Parcours parcourir(const std::string& racine, const BornesParcours& bornes) const;
    Parcours parcourir(const std::string& racine, std::size_t maximum = 20000, BudgetOctets* budget = nullptr) const {
        return parcourir(racine, BornesParcours{.maximum = maximum, .budget = budget});
    }

private:
    // The protocol tests (tests/snmp) drive single exchanges, a PDU of their choosing included;
    // the other modules only get, walk and open.
    friend struct EssaiClientSnmp;

    // One request/answer: essais + 1 sends of the same message, each
    // followed by a wait of delai seconds for a datagram from the agent's address and port that
    // parses as the answer (datagrams from anywhere else are dropped).
    // Throws ErreurSnmp "machine injoignable (...)" when a send fails, ErreurSnmp "connexion
    // refusée ou réseau injoignable (...)" when a receive fails, PasDeReponse when every wait
    // ran out, ErreurSnmp PROBLEME_ECHEANCE when the deadline passed first, RapportRecu when a v3
    // agent answers with a Report, and Interruption
    // when the user interrupts (looked at every 100 ms at most). Without a socket given, the
    // exchange makes its own.
    Reponse echange(TypePdu type_pdu, ChampsPdu champs, const std::vector<std::string>& oids,
                    Canal* canal = nullptr, Horloge::time_point echeance = Horloge::time_point::max()) const;

    std::string ip_;
    std::string communaute_;
    double delai_;
    int essais_;
    std::uint16_t port_;
    VersionSnmp version_;
    std::shared_ptr<const SessionV3> session_;
};

// The opening's GET: sysDescr, sysObjectID and sysName in one request.
const std::vector<std::string>& oids_identite();

// The wait of one attempt. A wait that is not a positive number gives no wait at all, and an
// absurdly long one is capped, so that no value can overflow the clock.
std::chrono::steady_clock::duration duree_attente(double secondes);

// A request id drawn uniformly from 1 to 2^27 - 1 (one generator per thread, no lock).
std::uint32_t tirer_id_requete();

// What a GET gives from its answer: every requested OID in request order (null when the answer
// leaves it out), then any unrequested OID the agent added; an end-of-view value changes nothing.
ValeursLues valeurs_du_get(const std::vector<std::string>& oids, Reponse reponse);

struct Ouverture {
    ClientSnmp client;
    ValeursLues identite;  // sysDescr, sysObjectID, sysName (and anything the agent added)
};
// Tries each version of the settings in order, one retry each; raises the ErreurSnmp of the
// last one when none answers. With a reserve, its exchanges borrow one socket from it.
// v3 (only when the settings name it, with their user): the engine discovery (retried like any
// probe: it carries no credential), then the GET sent once with the user's keys, and once more
// only after an authenticated report that our clock was out of the agent's window. A Report
// ends the opening with its reason; silence after a successful discovery with encryption gives
// PROBLEME_CHIFFREMENT. Whatever happens, a device gets at most that one packet with the user's
// keys (two with the resend), and nothing more after a refusal.
Ouverture ouvrir_client(const std::string& ip, const ReglagesSnmp& reglages, ReserveCanaux* canaux = nullptr);

// Process-wide list of the system's descriptions of failed UDP sends; only grows.
// Appends come from any thread (the reading and discovery pools); the client mode reads it for
// its advice on a Mac that refuses local sends.
class ListeEnvoisRefuses {
public:
    void ajouter(std::string description) {
        textes_.modifier([&](auto& textes) { textes.push_back(std::move(description)); });
    }
    std::vector<std::string> copie() const { return textes_.lire(); }

private:
    Verrouille<std::vector<std::string>> textes_;
};
extern ListeEnvoisRefuses ENVOIS_REFUSES;

}  // namespace releve::snmp
