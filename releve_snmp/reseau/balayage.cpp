#include "reseau/balayage.hpp"

#include "commun/asio_autonome.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <system_error>
#include <unordered_map>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "commun/erreurs.hpp"
#include "commun/interruption.hpp"
#include "snmp/canal_udp.hpp"
#include "snmp/ber.hpp"
#include "snmp/client.hpp"
#include "snmp/message_v3.hpp"

namespace releve::reseau {

namespace detail {
namespace {

Trouvee trouvee_de(const std::string& ip, const snmp::ValeursLues& identite, snmp::VersionSnmp version) {
    const Valeur* description = snmp::trouver(identite, snmp::OID_SYS_DESCR);
    return Trouvee{ip,
                   description == nullptr || est_vide_ou_zero(*description) ? Valeur{std::string(SANS_DESCRIPTION)}
                                                                             : *description,
                   version};
}

using Annonce = std::function<void(const Trouvee&)>;

// Which addresses the v2c/v1 pass has found, for the v3 probe's pass beside it on another
// thread: it stops waiting for those.
struct Trouvees {
    explicit Trouvees(std::size_t n) : drapeaux(n) {}
    std::vector<std::atomic<bool>> drapeaux;
};

using Horloge = std::chrono::steady_clock;

// Sends are paced: at most SALVE datagrams every PAS. The first sends of the largest range
// (4096 addresses) go out in 32 ms, while no burst is large enough to overflow the system's
// send queue or, when many devices answer at once, our receive queue.
constexpr std::size_t SALVE = 128;
constexpr auto PAS = std::chrono::milliseconds(1);
// Ctrl+C is looked at this often.
constexpr auto TRANCHE = std::chrono::milliseconds(100);
// The opening's exchange: one send and one retry of the same message per version.
constexpr int ENVOIS_PAR_VERSION = 2;
// Answers of a whole range may land together; the system may grant less, which only costs
// what it drops.
constexpr int FILE_RECEPTION = 1 << 20;

// Every probe of one sweep, all in flight at once through one event loop on the calling thread
// and one socket per SNMP version, whatever the size of the range: a silent range costs the
// waits of one probe, not of one probe per worker, and a handful of descriptors.
//
// Each probe keeps the meaning of the opening of one agent (ouvrir_client): for each version in
// the list's order, a GET of the identity values with a new request id, sent at most twice with
// the wait after each send, the same message and id both times (so a late answer to the first
// send is taken during the second wait); the next version only when this one got nothing. An
// answer belongs to a probe when it comes from the probe's address, on the socket of the
// version the probe is at, and parses as the answer to its request id; anything else is dropped.
// A refused send is recorded in ENVOIS_REFUSES and ends that version at once, as it ends the
// exchange.
class Balayage {
public:
    // signalees: where this pass marks what it finds; abandonnees: addresses this pass stops
    // probing once another pass marked them (looked at with Ctrl+C, every 100 ms).
    Balayage(const std::vector<std::string>& adresses, const snmp::ReglagesSnmp& reglages, const Annonce& annonce,
             Trouvees* signalees = nullptr, const Trouvees* abandonnees = nullptr)
        : adresses_(adresses), annonce_(annonce), signalees_(signalees), abandonnees_(abandonnees),
          communaute_(reglages.communaute), port_(reglages.port),
          versions_(reglages.versions),
          attente_(snmp::duree_attente(reglages.delai)), cadence_(contexte_), echeance_(contexte_), veille_(contexte_) {
        sondes_.resize(adresses.size());
        resultats_.resize(adresses.size());
        for (std::size_t i = 0; i < adresses.size(); ++i) {
            sondes_[i].adresse = asio::ip::make_address_v4(adresses[i]).to_uint();
            index_.emplace(sondes_[i].adresse, i);
        }
        for (const auto version : versions_) {
            if (canal_de(version) == nullptr) ouvrir_canal(version);
        }
    }

    // Results in list order; throws Interruption on Ctrl+C, once every socket is closed.
    std::vector<std::optional<Trouvee>> executer() {
        verifier_interruption();
        restantes_ = sondes_.size();
        if (restantes_ == 0) return std::move(resultats_);
        for (std::size_t i = 0; i < sondes_.size(); ++i) commencer(i);
        for (auto& canal : canaux_)
            if (!canal->refus) recevoir(*canal);
        surveiller();
        if (restantes_ > 0) contexte_.run();
        if (interrompu_) throw Interruption{};
        return std::move(resultats_);
    }

private:
    struct Sonde {
        std::uint32_t adresse = 0;
        std::size_t etape = 0;      // index in the version list
        int envois = 0;             // sends of this version so far
        std::uint32_t id = 0;
        std::uint64_t generation = 0;  // one more at each send: stale deadlines are told apart
        bool finie = false;
        snmp::Octets message;
    };
    struct Canal {
        Canal(asio::io_context& contexte, snmp::VersionSnmp v)
            : version(v), udp(contexte, {.non_bloquant = true, .file_reception = FILE_RECEPTION}) {}
        snmp::VersionSnmp version;
        snmp::CanalUdp udp;
        std::optional<std::string> refus;  // why no socket: every send on it is refused with it
    };
    // Every wait has the same length, so deadlines come in the order of the sends: a queue.
    struct Echeance {
        Horloge::time_point instant;
        std::size_t sonde;
        std::uint64_t generation;
    };

    Canal* canal_de(snmp::VersionSnmp version) {
        for (auto& c : canaux_)
            if (c->version == version) return c.get();
        return nullptr;
    }

    void ouvrir_canal(snmp::VersionSnmp version) {
        auto canal = std::make_unique<Canal>(contexte_, version);
        if (auto ec = canal->udp.ouvrir()) canal->refus = ec.message();
        canaux_.push_back(std::move(canal));
    }

    void commencer(std::size_t i) {
        Sonde& s = sondes_[i];
        if (s.etape >= versions_.size()) {
            finir(i);
            return;
        }
        s.envois = 0;
        s.id = snmp::tirer_id_requete();
        // v3 is only ever probed here: the probe carries no user and no key.
        s.message = versions_[s.etape] == snmp::V3
                        ? snmp::construire_sonde_v3(s.id)
                        : snmp::construire_requete(communaute_, snmp::TypePdu::GetRequest, s.id, {},
                                                   snmp::oids_identite(), versions_[s.etape]);
        a_envoyer_.push_back(i);
        reveiller_cadence();
    }

    void version_suivante(std::size_t i) {
        ++sondes_[i].etape;
        commencer(i);
    }

    void finir(std::size_t i) {
        Sonde& s = sondes_[i];
        s.finie = true;
        s.message = {};
        if (--restantes_ == 0) contexte_.stop();
    }

    void reveiller_cadence() {
        if (cadence_active_) return;
        cadence_active_ = true;
        asio::post(contexte_, [this] { cadencer(); });
    }

    void cadencer() {
        for (std::size_t envoyes = 0; envoyes < SALVE && !a_envoyer_.empty();) {
            const std::size_t i = a_envoyer_.front();
            Sonde& s = sondes_[i];
            if (s.finie) {
                a_envoyer_.pop_front();
                continue;
            }
            Canal& canal = *canal_de(versions_[s.etape]);
            std::optional<std::string> refus = canal.refus;
            if (!refus) {
                const auto ec =
                    canal.udp.envoyer(asio::ip::udp::endpoint(asio::ip::address_v4(s.adresse), port_), s.message);
                // The system's queue is full: the rest goes at the next step.
                if (ec == asio::error::would_block || ec == asio::error::try_again) break;
                if (ec) refus = ec.message();
            }
            a_envoyer_.pop_front();
            ++envoyes;
            if (refus) {
                snmp::ENVOIS_REFUSES.ajouter(*refus);
                version_suivante(i);
                continue;
            }
            ++s.envois;
            ++s.generation;
            echeances_.push_back({Horloge::now() + attente_, i, s.generation});
        }
        armer_echeance();
        if (a_envoyer_.empty()) {
            cadence_active_ = false;
            return;
        }
        cadence_.expires_after(PAS);
        cadence_.async_wait([this](const std::error_code& ec) {
            if (!ec) cadencer();
        });
    }

    void armer_echeance() {
        if (echeance_armee_ || echeances_.empty()) return;
        echeance_armee_ = true;
        echeance_.expires_at(echeances_.front().instant);
        echeance_.async_wait([this](const std::error_code& ec) {
            echeance_armee_ = false;
            if (!ec) echoir();
        });
    }

    void echoir() {
        const auto maintenant = Horloge::now();
        while (!echeances_.empty() && echeances_.front().instant <= maintenant) {
            const Echeance e = echeances_.front();
            echeances_.pop_front();
            Sonde& s = sondes_[e.sonde];
            if (s.finie || s.generation != e.generation) continue;
            if (s.envois < ENVOIS_PAR_VERSION) {
                a_envoyer_.push_back(e.sonde);  // the same message, the same id
                reveiller_cadence();
            } else {
                version_suivante(e.sonde);
            }
        }
        armer_echeance();
    }

    void recevoir(Canal& canal) {
        canal.udp.attendre([this, &canal](const std::error_code& ec, std::span<const std::uint8_t> datagramme) {
            if (ec == asio::error::operation_aborted) return;
            // Any other failure belongs to no probe in particular (an unreachable port
            // elsewhere): the socket goes on.
            if (!ec) traiter(canal, datagramme);
            if (restantes_ > 0) recevoir(canal);
        });
    }

    void traiter(const Canal& canal, std::span<const std::uint8_t> datagramme) {
        const auto source = canal.udp.source().address();
        if (!source.is_v4()) return;
        const auto trouve = index_.find(source.to_v4().to_uint());
        if (trouve == index_.end()) return;
        const std::size_t i = trouve->second;
        Sonde& s = sondes_[i];
        if (s.finie || s.envois == 0 || versions_[s.etape] != canal.version) return;
        if (canal.version == snmp::V3) {
            const auto rapport = snmp::lire_reponse_v3(datagramme, s.id, nullptr);
            if (!rapport || !rapport->rapport || rapport->moteur.id.empty()) return;
            resultats_[i] = Trouvee{adresses_[i], Valeur{std::string(V3_SEULEMENT)}, snmp::V3, true};
            finir(i);
            return;
        }
        auto reponse = snmp::lire_reponse(datagramme, s.id);
        if (!reponse) return;
        resultats_[i] =
            trouvee_de(adresses_[i], snmp::valeurs_du_get(snmp::oids_identite(), std::move(*reponse)), canal.version);
        if (signalees_) signalees_->drapeaux[i] = true;
        finir(i);
        // The caller may start reading it while the others are still awaited.
        if (annonce_) annonce_(*resultats_[i]);
    }

    void surveiller() {
        veille_.expires_after(TRANCHE);
        veille_.async_wait([this](const std::error_code& ec) {
            if (ec) return;
            if (interruption_demandee()) {
                interrompu_ = true;
                contexte_.stop();
                return;
            }
            if (abandonnees_) {
                for (std::size_t i = 0; i < sondes_.size() && restantes_ > 0; ++i)
                    if (!sondes_[i].finie && abandonnees_->drapeaux[i].load()) finir(i);
                if (restantes_ == 0) return;
            }
            surveiller();
        });
    }

    const std::vector<std::string>& adresses_;
    const Annonce& annonce_;
    Trouvees* const signalees_;
    const Trouvees* const abandonnees_;
    const std::string& communaute_;
    const std::uint16_t port_;
    const std::vector<snmp::VersionSnmp>& versions_;
    const Horloge::duration attente_;

    // First member with a handler queue, so the last to go: sockets and timers close before it.
    asio::io_context contexte_{1};
    std::vector<std::unique_ptr<Canal>> canaux_;
    asio::steady_timer cadence_;
    asio::steady_timer echeance_;
    asio::steady_timer veille_;

    std::vector<Sonde> sondes_;
    std::unordered_map<std::uint32_t, std::size_t> index_;
    std::vector<std::optional<Trouvee>> resultats_;
    std::deque<std::size_t> a_envoyer_;
    std::deque<Echeance> echeances_;
    std::size_t restantes_ = 0;
    bool cadence_active_ = false;
    bool echeance_armee_ = false;
    bool interrompu_ = false;
};

}  // namespace

std::vector<std::optional<Trouvee>> balayer(const std::vector<std::string>& adresses, const snmp::ReglagesSnmp& reglages,
                                            const std::function<void(const Trouvee&)>& annonce) {
    auto sonde = reglages;
    sonde.versions = {snmp::V3};
    if (std::find(reglages.versions.begin(), reglages.versions.end(), snmp::V3) != reglages.versions.end()) {
        // The probe finds them, then each is opened once, one after the other: the opening is
        // the only packet with credentials a device gets from the sweep.
        auto resultats = Balayage(adresses, sonde, {}).executer();
        for (std::size_t i = 0; i < adresses.size(); ++i) {
            if (!resultats[i]) continue;
            verifier_interruption();
            try {
                const auto o = snmp::ouvrir_client(adresses[i], reglages);
                resultats[i] = trouvee_de(adresses[i], o.identite, snmp::V3);
                if (annonce) annonce(*resultats[i]);
            } catch (const ErreurSnmp& e) {
                resultats[i]->description = std::string(V3_SEULEMENT) + " (" + e.what() + ")";
            }
        }
        return resultats;
    }
    // The v3 probe beside the others, on its own thread and event loop, so that a silent range
    // costs no more waits, and no longer than them for the addresses they found; both end before
    // this returns, whatever happens.
    Trouvees trouvees(adresses.size());
    auto v3 = std::async(std::launch::async, [&] { return Balayage(adresses, sonde, {}, nullptr, &trouvees).executer(); });
    std::vector<std::optional<Trouvee>> resultats;
    try {
        resultats = Balayage(adresses, reglages, annonce, &trouvees).executer();
    } catch (...) {
        try {
            v3.get();
        } catch (...) {
        }
        throw;
    }
    auto seulement_v3 = v3.get();
    for (std::size_t i = 0; i < adresses.size(); ++i)
        if (!resultats[i] && seulement_v3[i]) resultats[i] = std::move(seulement_v3[i]);
    return resultats;
}

}  // namespace detail
}  // namespace releve::reseau
