#pragma once
// A scriptable SNMP agent for tests (tests only, never shipped).
//
// It listens on a loopback address (127.0.0.1 and an ephemeral port unless told otherwise) in
// its own thread, serves a table of OID -> encoded value, and answers GET, GETNEXT and GETBULK
// in SNMP v1 and v2c like a well-behaved agent, until a test asks it to misbehave.
// Its BER code is its own, written apart from the product's, so that a fault in the product's
// codec cannot hide itself by being mirrored here.
//
// Typical use:
//
//     releve::essais::AgentTest agent;                 // 127.0.0.1, ephemeral port, community "public"
//     agent.texte("1.3.6.1.2.1.1.1.0", "Imprimante")
//          .oid("1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.1602.4.7")
//          .compteur32("1.3.6.1.2.1.43.10.2.1.4.1.1", 12345);
//     agent.modifier([](auto& c) { c.v1_seulement = true; });
//     auto ouverture = snmp::ouvrir_client(agent.ip(), {.communaute = "public", .delai = 0.2, .port = agent.port(), .versions = {snmp::V2C, snmp::V1}});
//     EXPECT_EQ(agent.requetes().size(), 2u);
//
// Several agents may share one port on different loopback addresses (a sweep uses one port for
// every address): give the first an ephemeral port, the others AgentTest("127.0.0.2", premier.port()).
//
// Every public member may be called from the test's thread while the agent runs; table and
// behaviour changes apply to the next request received.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace releve::essais {

using Octets = std::vector<std::uint8_t>;

// Request PDU tags as the agent sees them.
inline constexpr std::uint8_t PDU_GET = 0xA0;
inline constexpr std::uint8_t PDU_GETNEXT = 0xA1;
inline constexpr std::uint8_t PDU_REPONSE = 0xA2;
inline constexpr std::uint8_t PDU_GETBULK = 0xA5;
inline constexpr std::uint8_t PDU_REPORT = 0xA8;

// One value as it goes on the wire: its tag and its content octets.
struct ValeurCodee {
    std::uint8_t tag = 0x05;
    Octets contenu;
};

// One request the agent received, recorded before any decision to answer or not.
struct RequeteRecue {
    int version = -1;          // as written in the message: 0 = v1, 1 = v2c
    std::string communaute;
    std::uint8_t type_pdu = 0;
    std::int64_t id = 0;       // request id
    std::int64_t a = 0;        // error status, or non-repeaters for GETBULK
    std::int64_t b = 0;        // error index, or max-repetitions for GETBULK
    std::vector<std::string> oids;
    Octets octets;             // the datagram exactly as received
    std::string ip_source;     // where it came from: answers go back there
    unsigned short port_source = 0;
    std::chrono::steady_clock::time_point instant;
};

// What the agent does wrong. The default is a well-behaved agent.
struct Comportement {
    bool v1_seulement = false;    // v2c messages get no answer
    bool v2c_seulement = false;   // v1 messages get no answer
    bool sans_getbulk = false;    // GetBulkRequest gets no answer (v1 never answers it anyway)
    int faux_id_d_abord = 0;      // before each answer, this many answers with other request ids
                                  // (every OID set to the text "autre question")
    bool report_d_abord = false;  // before each answer, a Report PDU (A8) with the same request id
    bool tronque_d_abord = false; // before each answer, the same answer cut in half
    int trop_gros_au_dela = -1;   // a GETBULK with max-repetitions above this gets tooBig (-1: never)
    int repondre_au_plus = -1;    // answers this many requests, then stays silent (-1: always; 0: never)
    bool oid_non_croissant = false; // GETNEXT/GETBULK from an OID of the table answer that same OID
    std::string branche_sans_fin; // root of an endless branch: after root.n comes root.(n+1), Counter32 n+1
    std::size_t taille_sans_fin = 0; // above 0: the endless branch's values are texts of this many octets
    bool en_double = false;       // every answer is sent twice
    std::chrono::milliseconds retard{0}; // wait before answering (the agent keeps receiving meanwhile)
    int retard_premieres = -1;    // only the first N answers wait (-1: every answer)
    int max_liaisons_bulk = -1;   // at most this many bindings per GETBULK answer (-1: no cap)
};

// Full control over the answer: called for every request that passed the community check.
// nullopt: answer as usual; otherwise exactly these datagrams are sent (none: silence).
using ReponseSurMesure = std::function<std::optional<std::vector<Octets>>(const RequeteRecue&)>;

// Value encoders, usable with brut() and in a ReponseSurMesure.
ValeurCodee entier(std::int64_t v);
ValeurCodee non_signe(std::uint8_t tag, std::uint64_t v);
ValeurCodee octets(std::string_view texte);
ValeurCodee oid(std::string_view texte);
ValeurCodee adresse_ip(std::string_view texte);  // "a.b.c.d"

// A whole response message to `requete` (same version, community and request id unless given).
Octets message_reponse(const RequeteRecue& requete, std::int64_t statut, std::int64_t index,
                       const std::vector<std::pair<std::string, ValeurCodee>>& liaisons,
                       std::uint8_t tag_pdu = PDU_REPONSE, std::optional<std::int64_t> id = std::nullopt);

class AgentTest {
public:
    // Throws std::runtime_error when the address cannot be bound. port 0: ephemeral.
    explicit AgentTest(std::string ip = "127.0.0.1", int port = 0, std::string communaute = "public");
    ~AgentTest();
    AgentTest(const AgentTest&) = delete;
    AgentTest& operator=(const AgentTest&) = delete;

    const std::string& ip() const { return ip_; }
    std::uint16_t port() const { return port_; }

    // The table. Adding an OID already present replaces its value.
    AgentTest& entier(const std::string& oid, std::int64_t v);           // INTEGER
    AgentTest& compteur32(const std::string& oid, std::uint32_t v);      // Counter32 (41)
    AgentTest& jauge32(const std::string& oid, std::uint32_t v);         // Gauge32 (42)
    AgentTest& ticks(const std::string& oid, std::uint32_t v);           // TimeTicks (43)
    AgentTest& compteur64(const std::string& oid, std::uint64_t v);      // Counter64 (46)
    AgentTest& texte(const std::string& oid, std::string_view v);        // OCTET STRING, octets as given
    AgentTest& oid(const std::string& oid, std::string_view valeur);     // OBJECT IDENTIFIER
    AgentTest& adresse_ip(const std::string& oid, std::string_view v);   // IpAddress
    AgentTest& brut(const std::string& oid, std::uint8_t tag, Octets contenu);
    AgentTest& retirer(const std::string& oid);

    Comportement comportement() const;
    void regler(const Comportement& c);
    void modifier(const std::function<void(Comportement&)>& changement);
    void sur_mesure(ReponseSurMesure r);  // an empty function puts the usual answers back
    // Sends a datagram from this agent's address and port, at once (an answer from the wrong
    // address, when another agent was asked).
    void envoyer(const Octets& datagramme, const std::string& ip, unsigned short port);

    // Every request received, in order of arrival (also those left unanswered).
    std::vector<RequeteRecue> requetes() const;
    std::size_t nombre_requetes() const;
    void oublier_requetes();
    // Datagrams that did not parse as an SNMP request.
    std::size_t illisibles() const;

private:
    struct Interne;
    std::string ip_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Interne> interne_;
    std::thread fil_;
};

}  // namespace releve::essais
