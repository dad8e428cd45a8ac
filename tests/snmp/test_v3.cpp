// SNMPv3 against net-snmp's own agent (snmpd), its users made by createUser, its values those of
// a recording served by snmpsim behind snmpd's proxy: the opening and the walk for each kind of
// user, the refusals with their reasons and their cost in packets, and the answers that must
// never be believed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "outils/simulateur.hpp"
#include "snmp/client.hpp"
#include "snmp/message_v3.hpp"
#include "snmp/session_v3.hpp"

namespace releve::snmp {
namespace {

constexpr int PORT = 16161;
constexpr const char* IP_DONNEES = "127.0.93.1";
constexpr const char* IP_AGENT = "127.0.93.2";
constexpr const char* IN_PKTS = "1.3.6.1.2.1.11.1.0";
constexpr const char* WRONG_DIGESTS = "1.3.6.1.6.3.15.1.1.5.0";
constexpr const char* UNKNOWN_USERS = "1.3.6.1.6.3.15.1.1.3.0";
constexpr const char* UNKNOWN_ENGINES = "1.3.6.1.6.3.15.1.1.4.0";
constexpr const char* DECRYPTION_ERRORS = "1.3.6.1.6.3.15.1.1.6.0";
constexpr const char* SECLEVELS = "1.3.6.1.6.3.15.1.1.1.0";
constexpr const char* ASN_PARSE_ERRS = "1.3.6.1.2.1.11.6.0";
constexpr const char* NOT_IN_TIME = "1.3.6.1.6.3.15.1.1.2.0";
constexpr const char* IP_RELAIS = "127.0.93.3";

struct Utilisateur {
    const char* nom;
    NiveauSecurite niveau;
    ProtocoleAuth auth;
    const char* mot_auth;
    ProtocoleChiffrement chiffrement;
    const char* mot_chiffrement;
};

// One of each kind, and the two ciphers whose key must be lengthened from a short digest.
const Utilisateur UTILISATEURS[] = {
    {"lecteur256", NiveauSecurite::Chiffrement, ProtocoleAuth::SHA256, "auth-lecteur256", ProtocoleChiffrement::AES128,
     "priv-lecteur256"},
    {"lecteur512", NiveauSecurite::Chiffrement, ProtocoleAuth::SHA512, "auth-lecteur512", ProtocoleChiffrement::AES128,
     "priv-lecteur512"},
    {"lecteurmd5", NiveauSecurite::Chiffrement, ProtocoleAuth::MD5, "auth-lecteurmd5", ProtocoleChiffrement::DES,
     "priv-lecteurmd5"},
    {"lecteursha", NiveauSecurite::Chiffrement, ProtocoleAuth::SHA1, "auth-lecteursha", ProtocoleChiffrement::AES256,
     "priv-lecteursha"},
    {"lecteurmd5aes", NiveauSecurite::Chiffrement, ProtocoleAuth::MD5, "auth-lecteurmd5aes",
     ProtocoleChiffrement::AES192, "priv-lecteurmd5aes"},
    {"lecteur224", NiveauSecurite::Authentification, ProtocoleAuth::SHA224, "auth-lecteur224", {}, nullptr},
    {"lecteur384", NiveauSecurite::Authentification, ProtocoleAuth::SHA384, "auth-lecteur384", {}, nullptr},
    {"lecteurclair", NiveauSecurite::SansAuthentification, {}, nullptr, {}, nullptr},
};

const char* nom_netsnmp(ProtocoleAuth a) {
    switch (a) {
        case ProtocoleAuth::MD5: return "MD5";
        case ProtocoleAuth::SHA1: return "SHA";
        case ProtocoleAuth::SHA224: return "SHA-224";
        case ProtocoleAuth::SHA256: return "SHA-256";
        case ProtocoleAuth::SHA384: return "SHA-384";
        case ProtocoleAuth::SHA512: return "SHA-512";
    }
    return "";
}
const char* nom_netsnmp(ProtocoleChiffrement c) {
    switch (c) {
        case ProtocoleChiffrement::DES: return "DES";
        case ProtocoleChiffrement::AES128: return "AES";
        case ProtocoleChiffrement::AES192: return "AES-192";
        case ProtocoleChiffrement::AES256: return "AES-256";
    }
    return "";
}

std::vector<std::string> configuration() {
    std::vector<std::string> lignes;
    for (const auto& u : UTILISATEURS) {
        std::string l = std::string("createUser ") + u.nom;
        if (u.mot_auth) l += std::string(" ") + nom_netsnmp(u.auth) + " " + u.mot_auth;
        if (u.mot_chiffrement) l += std::string(" ") + nom_netsnmp(u.chiffrement) + " " + u.mot_chiffrement;
        lignes.push_back(l);
        const char* niveau = u.niveau == NiveauSecurite::Chiffrement        ? "priv"
                             : u.niveau == NiveauSecurite::Authentification ? "auth"
                                                                            : "noauth";
        lignes.push_back(std::string("rouser ") + u.nom + " " + niveau);
    }
    return lignes;
}

std::shared_ptr<const IdentifiantsV3> identifiants(const Utilisateur& u, const char* autre_mot_auth = nullptr,
                                                   const char* autre_mot_chiffrement = nullptr) {
    auto r = std::make_shared<IdentifiantsV3>();
    r->utilisateur = u.nom;
    r->niveau = u.niveau;
    r->auth = u.auth;
    r->chiffrement = u.chiffrement;
    if (u.mot_auth) {
        std::string mot = autre_mot_auth ? autre_mot_auth : u.mot_auth;
        r->cle_auth = cle_du_mot_de_passe(u.auth, mot);
    }
    if (u.mot_chiffrement) {
        std::string mot = autre_mot_chiffrement ? autre_mot_chiffrement : u.mot_chiffrement;
        r->cle_chiffrement = cle_du_mot_de_passe(u.auth, mot);
    }
    return r;
}

ReglagesSnmp reglages_v3(std::shared_ptr<const IdentifiantsV3> ids) {
    return {.communaute = "public", .delai = 1.0, .port = PORT, .versions = {V3}, .v3 = std::move(ids)};
}

// One recording behind one snmpd for the whole suite: starting them costs a second or two.
class SnmpV3 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        donnees_ = new essais::Simulateur(essais::donnees("imprimante_mono.snmprec"), IP_DONNEES, PORT);
        agent_ = new essais::AgentNetSnmp(*donnees_, IP_AGENT, PORT, configuration());
    }
    static void TearDownTestSuite() {
        delete agent_;
        delete donnees_;
        agent_ = nullptr;
        donnees_ = nullptr;
    }
    static essais::Simulateur* donnees_;
    static essais::AgentNetSnmp* agent_;
};
essais::Simulateur* SnmpV3::donnees_ = nullptr;
essais::AgentNetSnmp* SnmpV3::agent_ = nullptr;

TEST_F(SnmpV3, ChaqueUtilisateurOuvreEtParcourtCommeEnV2c) {
    // The same branch read in v2c straight from the recording.
    const ClientSnmp v2c(IP_DONNEES, "public", 1.0, 1, PORT, V2C);
    const auto attendu = v2c.parcourir("1.3.6.1.2.1.43.11").resultats;
    ASSERT_GT(attendu.size(), 5u);
    for (const auto& u : UTILISATEURS) {
        SCOPED_TRACE(u.nom);
        const auto o = ouvrir_client(IP_AGENT, reglages_v3(identifiants(u)));
        EXPECT_EQ(o.client.version(), V3);
        const auto* nom = trouver(o.identite, OID_SYS_NAME);
        ASSERT_NE(nom, nullptr);
        EXPECT_EQ(*nom, *trouver(v2c.lire(oids_identite()), OID_SYS_NAME));
        const auto parcours = o.client.parcourir("1.3.6.1.2.1.43.11");
        EXPECT_FALSE(parcours.probleme) << parcours.probleme.value_or("");
        EXPECT_EQ(parcours.resultats, attendu);
    }
}

// Each refusal with its reason, and exactly one packet carrying credentials after the probe:
// a device that locks its access after a few failures sees one failure from us.
TEST_F(SnmpV3, RefusNommesEtUneSeuleTentative) {
    const auto& u256 = UTILISATEURS[0];
    const Utilisateur inconnu{"personne", NiveauSecurite::Authentification, ProtocoleAuth::SHA256, "auth-personne",
                              {}, nullptr};
    const Utilisateur trop_haut{"lecteur224", NiveauSecurite::Chiffrement, ProtocoleAuth::SHA224, "auth-lecteur224",
                                ProtocoleChiffrement::AES128, "priv-lecteur224"};
    Utilisateur autre_protocole = u256;
    autre_protocole.auth = ProtocoleAuth::SHA512;
    struct Cas {
        const char* nom;
        std::shared_ptr<const IdentifiantsV3> ids;
        std::string message;
        const char* compteur;
    };
    const Cas cas[] = {
        {"mot de passe d'authentification faux", identifiants(u256, "auth-mauvais"), texte_rapport(RapportV3::CodeFaux),
         WRONG_DIGESTS},
        {"protocole d'authentification faux", identifiants(autre_protocole), texte_rapport(RapportV3::CodeFaux),
         WRONG_DIGESTS},
        {"utilisateur inconnu", identifiants(inconnu), texte_rapport(RapportV3::UtilisateurInconnu), UNKNOWN_USERS},
        {"niveau refusé", identifiants(trop_haut), texte_rapport(RapportV3::NiveauRefuse), SECLEVELS},
        // The agent decrypts into garbage, fails to parse it and drops it without a word.
        {"mot de passe de chiffrement faux", identifiants(u256, nullptr, "priv-mauvais"), PROBLEME_CHIFFREMENT,
         ASN_PARSE_ERRS},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const auto compteur_avant = agent_->compteur(c.compteur);
        const auto paquets_avant = agent_->compteur(IN_PKTS);
        try {
            ouvrir_client(IP_AGENT, reglages_v3(c.ids));
            ADD_FAILURE() << "ouverture acceptée";
        } catch (const ErreurSnmp& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        const auto paquets_apres = agent_->compteur(IN_PKTS);
        EXPECT_EQ(agent_->compteur(c.compteur), compteur_avant + 1);
        // The probe, the one request with credentials, and the reading of the counter itself.
        EXPECT_EQ(paquets_apres - paquets_avant, 3u);
    }
}

// The probe carries no user and no key: the agent can only count an unknown engine id, never a
// failed authentication.
TEST_F(SnmpV3, SondeSansIdentifiantsNeCompteCommeAucunEchec) {
    const auto avant = std::array{agent_->compteur(WRONG_DIGESTS), agent_->compteur(UNKNOWN_USERS),
                                  agent_->compteur(DECRYPTION_ERRORS), agent_->compteur(UNKNOWN_ENGINES)};
    // Without credentials the opening stops after the discovery: it needs a user.
    const ReglagesSnmp sans = {.communaute = "public", .delai = 1.0, .port = PORT, .versions = {V3}, .v3 = nullptr};
    EXPECT_THROW(ouvrir_client(IP_AGENT, sans), ErreurSnmp);

    class Udp {
    public:
        Udp() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
        ~Udp() { ::close(fd_); }
        std::vector<std::uint8_t> echanger(const Octets& message) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(PORT);
            ::inet_pton(AF_INET, IP_AGENT, &a.sin_addr);
            ::sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return {};
            std::vector<std::uint8_t> tampon(65535);
            const auto n = ::recv(fd_, tampon.data(), tampon.size(), 0);
            tampon.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            return tampon;
        }

    private:
        int fd_;
    } udp;
    const auto reponse = udp.echanger(construire_sonde_v3(4242));
    const auto lu = lire_reponse_v3(reponse, 4242, nullptr);
    ASSERT_TRUE(lu);
    EXPECT_EQ(lu->rapport, RapportV3::MoteurInconnu);
    EXPECT_FALSE(lu->moteur.id.empty());

    EXPECT_EQ(agent_->compteur(WRONG_DIGESTS), avant[0]);
    EXPECT_EQ(agent_->compteur(UNKNOWN_USERS), avant[1]);
    EXPECT_EQ(agent_->compteur(DECRYPTION_ERRORS), avant[2]);
    EXPECT_EQ(agent_->compteur(UNKNOWN_ENGINES), avant[3] + 1);

    // A signed answer of the agent, then the same with any one octet changed: never believed.
    const auto ids = identifiants(UTILISATEURS[0]);
    const SessionV3 session(*ids, lu->moteur);
    const auto vraie = udp.echanger(session.requete(TypePdu::GetRequest, {}, {OID_SYS_NAME}, 77));
    const auto crue = session.lire(vraie, 77);
    ASSERT_TRUE(crue);
    EXPECT_TRUE(crue->authentifiee);
    ASSERT_FALSE(crue->rapport);
    ASSERT_EQ(crue->reponse.liaisons.size(), 1u);
    for (std::size_t i = 0; i < vraie.size(); ++i) {
        auto alteree = vraie;
        alteree[i] ^= 0x01;
        EXPECT_FALSE(session.lire(alteree, 77)) << "octet " << i << " changé et pourtant cru";
    }
    // Nor under a key that is not the user's.
    const SessionV3 autre(*identifiants(UTILISATEURS[0], "auth-autre"), lu->moteur);
    EXPECT_FALSE(autre.lire(vraie, 77));

    // A clock far from the agent's: a signed report with the agent's own clock.
    MoteurV3 decale = lu->moteur;
    decale.temps += 1000;
    const SessionV3 en_retard(*ids, decale);
    const auto rapport = en_retard.lire(udp.echanger(en_retard.requete(TypePdu::GetRequest, {}, {OID_SYS_NAME}, 78)), 78);
    ASSERT_TRUE(rapport);
    EXPECT_EQ(rapport->rapport, RapportV3::HorsFenetre);
    EXPECT_TRUE(rapport->authentifiee);
    EXPECT_LT(rapport->moteur.temps, decale.temps);
}


// A relay in front of the agent that may change or drop what the agent sends back: the agent's
// own answers, with one field or one octet made wrong, and the client's packets counted.
class Relais {
public:
    using Changement = std::function<std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>)>;

    explicit Relais(Changement changement) : changement_(std::move(changement)) {
        face_ = ouvrir(IP_RELAIS, PORT);
        arriere_ = ouvrir("127.0.0.1", 0);
        fil_ = std::thread([this] { tourner(); });
    }
    ~Relais() {
        fin_ = true;
        fil_.join();
        ::close(face_);
        ::close(arriere_);
    }
    int envoyes() const { return envoyes_.load(); }

private:
    static int ouvrir(const char* ip, int port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("relais : bind");
        return fd;
    }
    void tourner() {
        sockaddr_in client{};
        sockaddr_in agent{};
        agent.sin_family = AF_INET;
        agent.sin_port = htons(PORT);
        ::inet_pton(AF_INET, IP_AGENT, &agent.sin_addr);
        std::vector<std::uint8_t> tampon(65535);
        while (!fin_) {
            pollfd p[2] = {{face_, POLLIN, 0}, {arriere_, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            if (p[0].revents & POLLIN) {
                socklen_t t = sizeof client;
                const auto n = ::recvfrom(face_, tampon.data(), tampon.size(), 0, reinterpret_cast<sockaddr*>(&client), &t);
                if (n > 0) {
                    ++envoyes_;
                    ::sendto(arriere_, tampon.data(), static_cast<std::size_t>(n), 0,
                             reinterpret_cast<sockaddr*>(&agent), sizeof agent);
                }
            }
            if (p[1].revents & POLLIN) {
                const auto n = ::recv(arriere_, tampon.data(), tampon.size(), 0);
                if (n <= 0) continue;
                auto change = changement_(std::vector<std::uint8_t>(tampon.begin(), tampon.begin() + n));
                if (change) ::sendto(face_, change->data(), change->size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
            }
        }
    }

    Changement changement_;
    int face_ = -1;
    int arriere_ = -1;
    std::atomic<bool> fin_{false};
    std::atomic<int> envoyes_{0};
    std::thread fil_;
};

// The discovery report is not signed: its boots changed to a wrong value reach us unnoticed, our
// first signed request is then out of the agent's window, its signed report gives the right
// clock, and the one resend opens. Three packets from us in all, none counted as a failure.
TEST_F(SnmpV3, HorlogeResynchroniseeUneSeuleFois) {
    bool premier = true;
    Relais relais([&](std::vector<std::uint8_t> d) -> std::optional<std::vector<std::uint8_t>> {
        if (!premier) return d;
        premier = false;
        // The security parameters: SEQUENCE { engine id, boots (one octet here), ... }.
        for (std::size_t i = 0; i + 4 < d.size(); ++i) {
            if (d[i] != 0x30 || d[i + 2] != 0x04) continue;
            const std::size_t boots = i + 4 + d[i + 3];
            if (boots + 2 < d.size() && d[boots] == 0x02 && d[boots + 1] == 0x01) {
                d[boots + 2] = static_cast<std::uint8_t>(d[boots + 2] + 5);
                break;
            }
        }
        return d;
    });
    const auto hors_fenetre = agent_->compteur(NOT_IN_TIME);
    const auto codes_faux = agent_->compteur(WRONG_DIGESTS);
    auto reglages = reglages_v3(identifiants(UTILISATEURS[0]));
    const auto o = ouvrir_client(IP_RELAIS, reglages);
    EXPECT_NE(trouver(o.identite, OID_SYS_NAME), nullptr);
    EXPECT_EQ(relais.envoyes(), 3);
    EXPECT_EQ(agent_->compteur(NOT_IN_TIME), hors_fenetre + 1);
    EXPECT_EQ(agent_->compteur(WRONG_DIGESTS), codes_faux);
}

// Every signed answer with one octet changed on the way: none is believed, and the opening does
// not try again.
TEST_F(SnmpV3, ReponseAltereeEnRouteJamaisCrue) {
    Relais relais([](std::vector<std::uint8_t> d) -> std::optional<std::vector<std::uint8_t>> {
        // Past the header: the last octet, inside the encrypted scoped PDU.
        if (d.size() > 130) d.back() ^= 0x40;
        return d;
    });
    try {
        ouvrir_client(IP_RELAIS, reglages_v3(identifiants(UTILISATEURS[0])));
        ADD_FAILURE() << "réponse altérée crue";
    } catch (const ErreurSnmp& e) {
        EXPECT_EQ(std::string(e.what()), PROBLEME_CHIFFREMENT);
    }
    EXPECT_EQ(relais.envoyes(), 2);  // the probe and the one signed request
}

}  // namespace
}  // namespace releve::snmp
