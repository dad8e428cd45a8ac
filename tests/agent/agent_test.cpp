/*
 * Implements a UDP SNMP v1/v2c agent for tests that runs its own asio thread. It decodes requests
 * with a minimal BER reader of its own and answers from an ordered OID table, plus an optional
 * endless branch. A Comportement can make it silent, slow, duplicating or noisy. Every decoded
 * request is recorded, and a ReponseSurMesure set by the test gets first say. Interne's state sits
 * behind one mutex, taken both by the test thread's setters and by the agent thread's handlers.
 * The constructor binds the socket and queues the first receive before starting the thread, and
 * the destructor stops the context and joins.
 */
#include "agent/agent_test.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include "commun/asio_autonome.hpp"

#include <asio.hpp>
#include <span>
#include <stdexcept>

namespace releve::essais {
namespace {

using Cle = std::vector<std::uint64_t>;

// ---- Encoding (independent of the product's codec) ----

void longueur(Octets& dans, std::size_t n) {
    // Short form below 128; otherwise 0x80 plus the count of length octets, then the octets
    // big-endian, so 300 gives 82 01 2C.
    if (n < 0x80) {
        dans.push_back(static_cast<std::uint8_t>(n));
        return;
    }
    Octets chiffres;
    // Each octet goes in at the front, so the most significant ends up first.
    for (; n != 0; n >>= 8) chiffres.insert(chiffres.begin(), static_cast<std::uint8_t>(n));
    dans.push_back(static_cast<std::uint8_t>(0x80 | chiffres.size()));
    dans.insert(dans.end(), chiffres.begin(), chiffres.end());
}

Octets bloc(std::uint8_t tag, const Octets& contenu) {
    Octets b{tag};
    longueur(b, contenu.size());
    b.insert(b.end(), contenu.begin(), contenu.end());
    return b;
}

void ajouter(Octets& dans, const Octets& morceau) { dans.insert(dans.end(), morceau.begin(), morceau.end()); }

// Empty segments are skipped, so ".1.3" and "1.3" give the same key.
Cle arcs(std::string_view texte) {
    Cle c;
    std::uint64_t n = 0;
    bool chiffres = false;
    for (char ch : texte) {
        if (ch == '.') {
            if (chiffres) c.push_back(n);
            n = 0;
            chiffres = false;
        } else {
            n = n * 10 + static_cast<std::uint64_t>(ch - '0');
            chiffres = true;
        }
    }
    if (chiffres) c.push_back(n);
    return c;
}

std::string texte_oid(const Cle& c) {
    std::string t;
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (i) t += '.';
        t += std::to_string(c[i]);
    }
    return t;
}

// Base 128, with the high bit on every group but the last: 300 gives 82 2C.
void base128(Octets& dans, std::uint64_t n) {
    Octets groupes;
    do {
        groupes.insert(groupes.begin(), static_cast<std::uint8_t>((n & 0x7F) | (groupes.empty() ? 0 : 0x80)));
        n >>= 7;
    } while (n);
    ajouter(dans, groupes);
}

Octets contenu_oid(std::string_view texte) {
    const auto c = arcs(texte);
    Octets o;
    if (c.empty()) return o;
    // The first two arcs are packed as 40 times the first plus the second, so 1.3 gives 43; a
    // one-arc OID encodes the first arc times 40.
    base128(o, c[0] * 40 + (c.size() > 1 ? c[1] : 0));
    for (std::size_t i = 2; i < c.size(); ++i) base128(o, c[i]);
    return o;
}

// Minimal two's complement: 127 gives 7F, 128 gives 00 80, and -1 gives FF.
Octets entier_signe(std::int64_t v) {
    Octets o;
    for (int i = 7; i >= 0; --i) o.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
    // Drop redundant sign octets.
    while (o.size() > 1 && ((o[0] == 0x00 && !(o[1] & 0x80)) || (o[0] == 0xFF && (o[1] & 0x80)))) o.erase(o.begin());
    return o;
}

// ---- Decoding of requests: a strict nested reader (a child never reads past its parent) ----

class Lecteur {
public:
    explicit Lecteur(std::span<const std::uint8_t> o) : o_(o) {}
    bool vide() const { return o_.empty(); }
    // Reads one tag-length-value: it sets contenu to the value and moves past it. It fails without
    // moving on input shorter than 2 octets, more than 4 length octets, or a length beyond what
    // remains.
    bool lire(std::uint8_t& tag, Lecteur& contenu) {
        if (o_.size() < 2) return false;
        tag = o_[0];
        std::size_t n = o_[1], debut = 2;
        if (n & 0x80) {
            const std::size_t k = n & 0x7F;
            if (k > 4 || o_.size() < 2 + k) return false;
            n = 0;
            for (std::size_t i = 0; i < k; ++i) n = (n << 8) | o_[2 + i];
            debut += k;
        }
        if (o_.size() - debut < n) return false;
        contenu = Lecteur(o_.subspan(debut, n));
        o_ = o_.subspan(debut + n);
        return true;
    }
    bool entier(std::int64_t& v) {
        std::uint8_t tag;
        Lecteur c({});
        // Sign-extended from the first content octet, with at most 8 octets; FF 38 reads as -200.
        if (!lire(tag, c) || tag != 0x02 || c.o_.size() > 8) return false;
        std::uint64_t u = (!c.o_.empty() && (c.o_[0] & 0x80)) ? ~std::uint64_t{0} : 0;
        for (auto x : c.o_) u = (u << 8) | x;
        v = static_cast<std::int64_t>(u);
        return true;
    }
    std::span<const std::uint8_t> octets() const { return o_; }

private:
    std::span<const std::uint8_t> o_;
};

// Joins base-128 groups, and a final group that still has its high bit set is dropped. The first
// number splits as below 40 to 0.x, below 80 to 1.x, otherwise 2.(f−80); for example, 43 gives
// 1.3.
std::optional<std::string> decoder_oid(std::span<const std::uint8_t> c) {
    Cle nombres;
    std::uint64_t n = 0;
    for (auto x : c) {
        n = (n << 7) | (x & 0x7F);
        if (!(x & 0x80)) {
            nombres.push_back(n);
            n = 0;
        }
    }
    if (nombres.empty()) return std::nullopt;
    Cle r;
    const auto f = nombres[0];
    r.push_back(f < 40 ? 0 : f < 80 ? 1 : 2);
    r.push_back(f - 40 * r[0]);
    r.insert(r.end(), nombres.begin() + 1, nombres.end());
    return texte_oid(r);
}

// Expects SEQUENCE{version, community, PDU{id, a, b, SEQUENCE of bindings}}; any other shape gives
// nullopt. The PDU's tag is kept as received, and only each binding's OID is kept, not its value.
// For GETBULK, repondre reads a as the count of non-repeaters and b as the count of repetitions.
std::optional<RequeteRecue> decoder_requete(std::span<const std::uint8_t> d) {
    RequeteRecue r;
    r.octets.assign(d.begin(), d.end());
    Lecteur tout(d), message({}), pdu({}), liste({});
    std::uint8_t tag;
    if (!tout.lire(tag, message) || tag != 0x30) return std::nullopt;
    std::int64_t version;
    if (!message.entier(version)) return std::nullopt;
    r.version = static_cast<int>(version);
    Lecteur communaute({});
    if (!message.lire(tag, communaute) || tag != 0x04) return std::nullopt;
    r.communaute.assign(communaute.octets().begin(), communaute.octets().end());
    if (!message.lire(r.type_pdu, pdu)) return std::nullopt;
    if (!pdu.entier(r.id) || !pdu.entier(r.a) || !pdu.entier(r.b)) return std::nullopt;
    if (!pdu.lire(tag, liste) || tag != 0x30) return std::nullopt;
    while (!liste.vide()) {
        Lecteur liaison({}), oid_lu({});
        if (!liste.lire(tag, liaison) || tag != 0x30) return std::nullopt;
        if (!liaison.lire(tag, oid_lu) || tag != 0x06) return std::nullopt;
        auto texte = decoder_oid(oid_lu.octets());
        if (!texte) return std::nullopt;
        r.oids.push_back(std::move(*texte));
    }
    return r;
}

const ValeurCodee FIN_DE_VUE{0x82, {}};
const ValeurCodee PAS_D_INSTANCE{0x81, {}};
const ValeurCodee NUL{0x05, {}};

}  // namespace

ValeurCodee entier(std::int64_t v) { return {0x02, entier_signe(v)}; }

// Minimal unsigned octets; 200 keeps its leading zero as 00 C8.
ValeurCodee non_signe(std::uint8_t tag, std::uint64_t v) {
    Octets o;
    for (int i = 7; i >= 0; --i) o.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    while (o.size() > 1 && o[0] == 0 && !(o[1] & 0x80)) o.erase(o.begin());
    // Only a value whose top bit is set across all 8 octets gets here; 2^63 becomes nine octets.
    if (o[0] & 0x80) o.insert(o.begin(), 0);
    return {tag, o};
}

ValeurCodee octets(std::string_view texte) { return {0x04, Octets(texte.begin(), texte.end())}; }

ValeurCodee oid(std::string_view texte) { return {0x06, contenu_oid(texte)}; }

// Each dotted arc becomes one octet.
ValeurCodee adresse_ip(std::string_view texte) {
    Octets o;
    for (auto a : arcs(texte)) o.push_back(static_cast<std::uint8_t>(a));
    return {0x40, o};
}

// Echoes the request's version and community. The id defaults to the request's own, and tag_pdu
// chooses the PDU type, such as a Report.
Octets message_reponse(const RequeteRecue& requete, std::int64_t statut, std::int64_t index,
                       const std::vector<std::pair<std::string, ValeurCodee>>& liaisons, std::uint8_t tag_pdu,
                       std::optional<std::int64_t> id) {
    Octets liste;
    for (const auto& [o, v] : liaisons) {
        Octets l = bloc(0x06, contenu_oid(o));
        ajouter(l, bloc(v.tag, v.contenu));
        ajouter(liste, bloc(0x30, l));
    }
    Octets pdu = bloc(0x02, entier_signe(id.value_or(requete.id)));
    ajouter(pdu, bloc(0x02, entier_signe(statut)));
    ajouter(pdu, bloc(0x02, entier_signe(index)));
    ajouter(pdu, bloc(0x30, liste));
    Octets message = bloc(0x02, entier_signe(requete.version));
    ajouter(message, bloc(0x04, Octets(requete.communaute.begin(), requete.communaute.end())));
    ajouter(message, bloc(tag_pdu, pdu));
    return bloc(0x30, message);
}

struct AgentTest::Interne {
    using Liaison = std::pair<std::string, ValeurCodee>;

    // A concurrency hint of 1: only the agent's thread runs this context.
    asio::io_context contexte{1};
    asio::ip::udp::socket socket{contexte};
    // Large enough for any UDP payload.
    std::array<std::uint8_t, 65535> tampon{};
    asio::ip::udp::endpoint source;
    std::string communaute;

    mutable std::mutex mutex;
    // Keyed by numeric arcs so that find and upper_bound follow OID order: 1.3.6.1.2 comes before
    // 1.3.6.1.10, unlike in text.
    std::map<Cle, Liaison> table;
    Comportement comportement;
    ReponseSurMesure sur_mesure;
    std::vector<RequeteRecue> requetes;
    std::size_t illisibles = 0;
    int reponses = 0;

    // Every completion, error included, arms the next receive; the loop ends only on
    // operation_aborted.
    void attendre() {
        socket.async_receive_from(asio::buffer(tampon), source, [this](const std::error_code& ec, std::size_t n) {
            if (ec == asio::error::operation_aborted) return;
            if (!ec) recevoir(n);
            attendre();
        });
    }

    // Called with the lock held.
    ValeurCodee valeur_sans_fin(std::uint64_t n) const {
        // A size of zero gives counter values; otherwise the value is that many copies of a letter
        // picked by n, so n = 27 gives 'b'.
        if (comportement.taille_sans_fin == 0) return non_signe(0x41, n);
        return {0x04, Octets(comportement.taille_sans_fin, static_cast<std::uint8_t>('a' + n % 26))};
    }

    std::optional<Liaison> valeur_de(const Cle& x) const {
        const auto& sans_fin = comportement.branche_sans_fin;
        if (!sans_fin.empty()) {
            const auto r = arcs(sans_fin);
            if (x.size() == r.size() + 1 && std::equal(r.begin(), r.end(), x.begin())) {
                return Liaison{texte_oid(x), valeur_sans_fin(x.back())};
            }
        }
        auto it = table.find(x);
        if (it == table.end()) return std::nullopt;
        return it->second;
    }

    // The successor for GETNEXT and GETBULK is the table's next key, merged with the endless
    // branch. With oid_non_croissant, an OID present in the table answers with its own entry, so a
    // walker sees no progress.
    std::optional<Liaison> suivant(const Cle& x) const {
        if (comportement.oid_non_croissant) {
            if (auto it = table.find(x); it != table.end()) return it->second;
        }
        std::optional<Liaison> dans_table;
        if (auto it = table.upper_bound(x); it != table.end()) dans_table = it->second;
        const auto& sans_fin = comportement.branche_sans_fin;
        if (!sans_fin.empty()) {
            const auto r = arcs(sans_fin);
            const bool dedans = x.size() >= r.size() && std::equal(r.begin(), r.end(), x.begin());
            std::uint64_t n = 0;
            if (dedans) {
                n = x.size() > r.size() ? x[r.size()] : 0;
            } else if (!(x < r) || (dans_table && arcs(dans_table->first) < r)) {
                return dans_table;
            }
            Cle s = r;
            s.push_back(n + 1);
            return Liaison{texte_oid(s), valeur_sans_fin(n + 1)};
        }
        return dans_table;
    }

    // The usual answer; nullopt for silence.
    std::optional<Octets> repondre(const RequeteRecue& q) const {
        const auto& c = comportement;
        std::vector<Liaison> liaisons;
        // Under v1, a missing value fails the whole request with status 2 and a 1-based index,
        // echoing every OID with null; v2c puts an exception into that binding instead.
        const bool v1 = q.version == 0;
        auto echo = [&] {
            std::vector<Liaison> e;
            for (const auto& o : q.oids) e.emplace_back(o, NUL);
            return e;
        };
        switch (q.type_pdu) {
            case PDU_GET:
                for (std::size_t i = 0; i < q.oids.size(); ++i) {
                    auto v = valeur_de(arcs(q.oids[i]));
                    if (v) {
                        liaisons.emplace_back(q.oids[i], v->second);
                    } else if (v1) {
                        return message_reponse(q, 2, static_cast<std::int64_t>(i + 1), echo());
                    } else {
                        liaisons.emplace_back(q.oids[i], PAS_D_INSTANCE);
                    }
                }
                return message_reponse(q, 0, 0, liaisons);
            case PDU_GETNEXT:
                for (std::size_t i = 0; i < q.oids.size(); ++i) {
                    auto v = suivant(arcs(q.oids[i]));
                    if (v) {
                        liaisons.push_back(*v);
                    } else if (v1) {
                        return message_reponse(q, 2, static_cast<std::int64_t>(i + 1), echo());
                    } else {
                        liaisons.emplace_back(q.oids[i], FIN_DE_VUE);
                    }
                }
                return message_reponse(q, 0, 0, liaisons);
            case PDU_GETBULK: {
                // v1 and sans_getbulk answer with silence, not an error.
                if (v1 || c.sans_getbulk) return std::nullopt;
                // A repetition count above trop_gros_au_dela gets status 1 with the OIDs echoed.
                if (c.trop_gros_au_dela >= 0 && q.b > c.trop_gros_au_dela) return message_reponse(q, 1, 0, echo());
                // Non-repeaters are clamped to the range from 0 to the number of OIDs; a = 5 with
                // 3 OIDs gives 3 and leaves no repeating columns.
                const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(q.a, 0, static_cast<std::int64_t>(q.oids.size())));
                const auto plafond = c.max_liaisons_bulk < 0 ? SIZE_MAX : static_cast<std::size_t>(c.max_liaisons_bulk);
                std::size_t taille = 0;
                // Adding stops at the binding cap or at about 60000 estimated octets, where each
                // binding counts half its OID text plus its value plus 8.
                auto place = [&] { return liaisons.size() < plafond && taille < 60000; };
                auto ajouter_liaison = [&](Liaison l) {
                    taille += l.first.size() / 2 + l.second.contenu.size() + 8;
                    liaisons.push_back(std::move(l));
                };
                for (std::size_t i = 0; i < n && place(); ++i) {
                    auto v = suivant(arcs(q.oids[i]));
                    ajouter_liaison(v ? *v : Liaison{q.oids[i], FIN_DE_VUE});
                }
                std::vector<Cle> courants;
                for (std::size_t i = n; i < q.oids.size(); ++i) courants.push_back(arcs(q.oids[i]));
                std::vector<bool> finis(courants.size(), false);
                // Each round moves every repeating column on once. A finished column adds its end
                // marker again at its last OID on each round. The loop stops after b rounds, when
                // no column advanced, or when place() refuses.
                for (std::int64_t r = 0; r < q.b && !courants.empty(); ++r) {
                    bool avance = false;
                    for (std::size_t j = 0; j < courants.size() && place(); ++j) {
                        std::optional<Liaison> v;
                        if (!finis[j]) v = suivant(courants[j]);
                        if (v) {
                            courants[j] = arcs(v->first);
                            ajouter_liaison(*v);
                            avance = true;
                        } else {
                            finis[j] = true;
                            ajouter_liaison({texte_oid(courants[j]), FIN_DE_VUE});
                        }
                    }
                    if (!avance || !place()) break;
                }
                return message_reponse(q, 0, 0, liaisons);
            }
            default:
                return std::nullopt;
        }
    }

    // Order: decode, record under the lock, the test's own function, then the behaviour's filters
    // and the usual answer. An undecodable datagram is only counted in illisibles. A request with
    // another community is recorded but gets no answer.
    void recevoir(std::size_t n) {
        auto requete = decoder_requete(std::span<const std::uint8_t>(tampon.data(), n));
        // Copied because the next receive rewrites source while a delayed send may still be
        // pending.
        const auto destination = source;
        ReponseSurMesure du_test;
        {
            std::lock_guard verrou(mutex);
            if (!requete) {
                ++illisibles;
                return;
            }
            requete->ip_source = source.address().to_string();
            requete->port_source = source.port();
            requete->instant = std::chrono::steady_clock::now();
            requetes.push_back(*requete);
            if (requete->communaute != communaute) return;
            du_test = sur_mesure;
        }
        // The test's own function runs without the lock: it may look at the agent.
        if (du_test) {
            if (auto r = du_test(*requete)) {
                envoyer(*r, destination);
                return;
            }
        }

        std::vector<Octets> a_envoyer;
        std::chrono::milliseconds retard{0};
        {
            std::lock_guard verrou(mutex);
            const auto& q = *requete;
            const auto& c = comportement;
            // The version filters and the repondre_au_plus cap drop the request silently; reponses
            // counts only these usual answers, not those of the test's own function.
            if ((c.v1_seulement && q.version != 0) || (c.v2c_seulement && q.version != 1)) return;
            if (c.repondre_au_plus >= 0 && reponses >= c.repondre_au_plus) return;
            auto reponse = repondre(q);
            if (!reponse) return;

            // Stale answers to other questions: other ids, and values the test can tell apart.
            std::vector<Liaison> autres;
            for (const auto& o : q.oids) autres.emplace_back(o, essais::octets("autre question"));
            // Stale answers first, with ids id+1, id+2 and so on, each carrying the "autre
            // question" values.
            for (int i = 0; i < c.faux_id_d_abord; ++i) {
                a_envoyer.push_back(message_reponse(q, 0, 0, autres, PDU_REPONSE, q.id + 1 + i));
            }
            if (c.report_d_abord) {
                a_envoyer.push_back(
                    message_reponse(q, 0, 0, {{"1.3.6.1.6.3.15.1.1.4.0", non_signe(0x41, 1)}}, PDU_REPORT));
            }
            // The first half of the real answer goes out as a cut-short datagram before the whole
            // one.
            if (c.tronque_d_abord) {
                a_envoyer.emplace_back(reponse->begin(), reponse->begin() + static_cast<std::ptrdiff_t>(reponse->size() / 2));
            }
            a_envoyer.push_back(*reponse);
            if (c.en_double) a_envoyer.push_back(*reponse);

            // With retard_premieres below 0 every answer is delayed; otherwise only the first ones
            // are. For example, 2 delays answers 0 and 1, and from answer 2 on they go at once.
            if (c.retard_premieres < 0 || reponses < c.retard_premieres) retard = c.retard;
            ++reponses;
        }
        // Sent outside the lock.
        envoyer_plus_tard(std::move(a_envoyer), destination, retard);
    }

    void envoyer_plus_tard(std::vector<Octets> datagrammes, asio::ip::udp::endpoint destination,
                           std::chrono::milliseconds retard) {
        if (retard.count() <= 0) {
            envoyer(datagrammes, destination);
            return;
        }
        // The handler's capture keeps the timer alive until it fires.
        auto minuterie = std::make_shared<asio::steady_timer>(contexte, retard);
        minuterie->async_wait([this, minuterie, datagrammes = std::move(datagrammes), destination](const std::error_code& ec) {
            if (!ec) envoyer(datagrammes, destination);
        });
    }

    void envoyer(const std::vector<Octets>& datagrammes, const asio::ip::udp::endpoint& destination) {
        for (const auto& d : datagrammes) {
            std::error_code ignore;
            // Send errors are dropped, just like a lost datagram.
            socket.send_to(asio::buffer(d), destination, 0, ignore);
        }
    }
};

// Port 0 lets the system choose; port_ is then read back from local_endpoint.
AgentTest::AgentTest(std::string ip, int port, std::string communaute)
    : ip_(std::move(ip)), interne_(std::make_unique<Interne>()) {
    interne_->communaute = std::move(communaute);
    std::error_code ec;
    const auto adresse = asio::ip::make_address_v4(ip_, ec);
    if (ec) throw std::runtime_error("AgentTest : adresse " + ip_ + " : " + ec.message());
    auto& s = interne_->socket;
    s.open(asio::ip::udp::v4(), ec);
    if (!ec) s.bind(asio::ip::udp::endpoint(adresse, static_cast<unsigned short>(port)), ec);
    if (ec) throw std::runtime_error("AgentTest : " + ip_ + ":" + std::to_string(port) + " : " + ec.message());
    port_ = s.local_endpoint().port();
    // The first receive is queued before run starts, so run has work and does not return at once.
    interne_->attendre();
    fil_ = std::thread([this] { interne_->contexte.run(); });
}

AgentTest::~AgentTest() {
    // stop makes run return, abandoning any pending receive and timers; the join finishes before
    // Interne is destroyed.
    interne_->contexte.stop();
    if (fil_.joinable()) fil_.join();
}

// Stored under the parsed arcs with normalised text, so "1.3.6" and ".1.3.6" are the same entry,
// and the latest value replaces an earlier one.
AgentTest& AgentTest::brut(const std::string& o, std::uint8_t tag, Octets contenu) {
    std::lock_guard verrou(interne_->mutex);
    auto cle = arcs(o);
    interne_->table[cle] = {texte_oid(cle), ValeurCodee{tag, std::move(contenu)}};
    return *this;
}

AgentTest& AgentTest::entier(const std::string& o, std::int64_t v) {
    auto c = essais::entier(v);
    return brut(o, c.tag, std::move(c.contenu));
}
AgentTest& AgentTest::compteur32(const std::string& o, std::uint32_t v) {
    auto c = non_signe(0x41, v);
    return brut(o, c.tag, std::move(c.contenu));
}
AgentTest& AgentTest::jauge32(const std::string& o, std::uint32_t v) {
    auto c = non_signe(0x42, v);
    return brut(o, c.tag, std::move(c.contenu));
}
AgentTest& AgentTest::ticks(const std::string& o, std::uint32_t v) {
    auto c = non_signe(0x43, v);
    return brut(o, c.tag, std::move(c.contenu));
}
AgentTest& AgentTest::compteur64(const std::string& o, std::uint64_t v) {
    auto c = non_signe(0x46, v);
    return brut(o, c.tag, std::move(c.contenu));
}
AgentTest& AgentTest::texte(const std::string& o, std::string_view v) {
    auto c = essais::octets(v);
    return brut(o, c.tag, std::move(c.contenu));
}
AgentTest& AgentTest::oid(const std::string& o, std::string_view valeur) {
    auto c = essais::oid(valeur);
    return brut(o, c.tag, std::move(c.contenu));
}
AgentTest& AgentTest::adresse_ip(const std::string& o, std::string_view v) {
    auto c = essais::adresse_ip(v);
    return brut(o, c.tag, std::move(c.contenu));
}
AgentTest& AgentTest::retirer(const std::string& o) {
    std::lock_guard verrou(interne_->mutex);
    interne_->table.erase(arcs(o));
    return *this;
}

Comportement AgentTest::comportement() const {
    std::lock_guard verrou(interne_->mutex);
    return interne_->comportement;
}
void AgentTest::regler(const Comportement& c) {
    std::lock_guard verrou(interne_->mutex);
    interne_->comportement = c;
}
// changement runs with the lock held, so it must not call back into the agent's locking methods.
void AgentTest::modifier(const std::function<void(Comportement&)>& changement) {
    std::lock_guard verrou(interne_->mutex);
    changement(interne_->comportement);
}
void AgentTest::sur_mesure(ReponseSurMesure r) {
    std::lock_guard verrou(interne_->mutex);
    interne_->sur_mesure = std::move(r);
}

void AgentTest::envoyer(const Octets& datagramme, const std::string& ip, unsigned short port) {
    // This overload of make_address_v4 throws on a malformed address.
    const asio::ip::udp::endpoint destination(asio::ip::make_address_v4(ip), port);
    // Through the agent's own thread: its socket is not shared with the test's.
    asio::post(interne_->contexte, [this, datagramme, destination] { interne_->envoyer({datagramme}, destination); });
}

// A copy taken under the lock, so the test can read it while the agent keeps recording.
std::vector<RequeteRecue> AgentTest::requetes() const {
    std::lock_guard verrou(interne_->mutex);
    return interne_->requetes;
}
std::size_t AgentTest::nombre_requetes() const {
    std::lock_guard verrou(interne_->mutex);
    return interne_->requetes.size();
}
void AgentTest::oublier_requetes() {
    std::lock_guard verrou(interne_->mutex);
    interne_->requetes.clear();
}
std::size_t AgentTest::illisibles() const {
    std::lock_guard verrou(interne_->mutex);
    return interne_->illisibles;
}

}  // namespace releve::essais
