// Exchanges, GET, walks and opening against the project's scriptable agent on loopback.
#include <gtest/gtest.h>

#include "commun/asio_autonome.hpp"

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string_view>
#include <thread>

#include "agent/agent_test.hpp"
#include "commun/erreurs.hpp"
#include "commun/interruption.hpp"
#include "snmp/client.hpp"

#ifdef __linux__
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#endif

namespace releve::snmp {

// ClientSnmp's seam for these tests: one exchange with the PDU type and fields they choose.
struct EssaiClientSnmp {
    static Reponse echange(const ClientSnmp& client, TypePdu type_pdu, ChampsPdu champs,
                           const std::vector<std::string>& oids) {
        return client.echange(type_pdu, champs, oids);
    }
};

namespace {

using essais::AgentTest;
using essais::Comportement;
using Horloge = std::chrono::steady_clock;

// Per-attempt wait in seconds. SilenceDonnePasDeReponseApresChaqueTentative measures it: with 2
// retries, the three attempts must take at least 3 × 0.2 − 0.01 = 0.59 s.
constexpr double DELAI = 0.2;
// Branch that the walk tests read. remplir puts one neighbour before it and two after it, so a
// walk that stops too late shows up in the results.
const std::string RACINE = "1.3.6.1.2.1.43.1";
// Problem text that the walk tests expect when an agent stops answering after the walk has begun
// or before it.
const std::string CESSE = "la machine a cessé de répondre pendant la lecture";

// Builds a std::string from a literal so it can be compared with text values held in ValeursLues
// and Liaisons.
std::string t(std::string_view s) { return std::string(s); }

double secondes_depuis(Horloge::time_point debut) {
    // Elapsed steady-clock time as a double count of seconds, so it can be compared with
    // DELAI-based bounds.
    return std::chrono::duration<double>(Horloge::now() - debut).count();
}

// RACINE.1 .. RACINE.n as Counter32 i, plus neighbours that a walk of RACINE must not take.
void remplir(AgentTest& agent, std::uint32_t n) {
    // This value sits before RACINE.1 in OID order, so a walk that starts at RACINE must not
    // return it.
    agent.entier("1.3.6.1.2.1.43", 1);
    // Each value equals its last arc: RACINE.7 holds Counter32 7. This lets attendus rebuild the
    // expected list from n alone.
    for (std::uint32_t i = 1; i <= n; ++i) agent.compteur32(RACINE + "." + std::to_string(i), i);
    // This OID and the next lie after every RACINE.i, because arc 10 sorts after arc 1. They are
    // the first entries a walk sees once it leaves the branch.
    agent.compteur32("1.3.6.1.2.1.43.10.2.1.4.1.1", 777);
    agent.compteur32("1.3.6.1.2.1.43.11.1.1.9.1.1", 888);
}

Liaisons attendus(std::uint32_t n) {
    Liaisons l;
    // Values are std::uint64_t so they compare equal to the Counter32 values that remplir stored
    // and that the walk returns.
    for (std::uint32_t i = 1; i <= n; ++i) l.emplace_back(RACINE + "." + std::to_string(i), std::uint64_t{i});
    return l;
}

std::vector<std::int64_t> repetitions(const std::vector<essais::RequeteRecue>& requetes) {
    std::vector<std::int64_t> r;
    // Collects each received request's b in arrival order. The walk tests compare this list
    // against an expected sequence of halvings.
    for (const auto& q : requetes) r.push_back(q.b);
    return r;
}

std::vector<int> types(const std::vector<essais::RequeteRecue>& requetes) {
    std::vector<int> r;
    // Collects the raw PDU type code of each request in arrival order. This shows when a walk or
    // an opening changes request type.
    for (const auto& q : requetes) r.push_back(q.type_pdu);
    return r;
}

// A loopback port where nothing listens (bound, then released).
std::uint16_t port_libre() {
    asio::io_context c;
    // Binding to port 0 lets the system pick a free port. The socket is closed when s is destroyed
    // at return, so nothing listens there afterwards.
    asio::ip::udp::socket s(c, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return s.local_endpoint().port();
}

// ---- One exchange ----

TEST(SnmpEchange, MessageEnvoyeEtReponseLue) {
    AgentTest agent("127.0.0.1", 0, "secret");
    agent.texte(OID_SYS_NAME, "copieur");
    // Uses V1 and 1 retry. The checks below expect the version field 0 that V1 puts on the wire.
    ClientSnmp client(agent.ip(), "secret", DELAI, 1, agent.port(), V1);
    const auto r = EssaiClientSnmp::echange(client, TypePdu::GetRequest, {}, {OID_SYS_NAME});
    EXPECT_EQ(r.statut_erreur, 0);
    EXPECT_EQ(r.liaisons, (Liaisons{{OID_SYS_NAME, t("copieur")}}));

    // at(0) throws if the agent recorded no request, so the field checks below never read past an
    // empty list.
    const auto q = agent.requetes().at(0);
    EXPECT_EQ(q.version, 0);
    EXPECT_EQ(q.communaute, "secret");
    EXPECT_EQ(q.type_pdu, essais::PDU_GET);
    // The request id is checked only against a range, because each exchange draws its own id.
    EXPECT_GE(q.id, 1);
    EXPECT_LE(q.id, 134217727);
    // In a plain GET both a and b are expected to be zero.
    EXPECT_EQ(q.a, 0);
    EXPECT_EQ(q.b, 0);
    EXPECT_EQ(q.oids, std::vector<std::string>{OID_SYS_NAME});
    // The sent datagram is compared byte for byte with what construire_requete builds for the same
    // community, type, id and OID. The exchange adds nothing of its own.
    EXPECT_EQ(q.octets, construire_requete("secret", TypePdu::GetRequest, static_cast<std::uint32_t>(q.id), {},
                                           {OID_SYS_NAME}, V1));
}

// Datagrams that are not the answer are dropped and the wait goes on in the same attempt.
TEST(SnmpEchange, DatagrammesParasitesIgnoresDansLaMemeTentative) {
    // Each case sets the agent to send one kind of unwanted datagram before the real answer. The
    // last case also duplicates the answer.
    const std::vector<std::pair<const char*, std::function<void(Comportement&)>>> cas = {
        {"autres numéros de requête", [](Comportement& c) { c.faux_id_d_abord = 3; }},
        {"Report", [](Comportement& c) { c.report_d_abord = true; }},
        {"datagramme tronqué", [](Comportement& c) { c.tronque_d_abord = true; }},
        {"tout à la fois, puis un doublon",
         [](Comportement& c) {
             c.faux_id_d_abord = 1;
             c.report_d_abord = c.tronque_d_abord = c.en_double = true;
         }},
    };
    for (const auto& [nom, reglage] : cas) {
        AgentTest agent;
        agent.texte(OID_SYS_DESCR, "Imprimante");
        agent.modifier(reglage);
        // Zero retries. The real answer must be picked up in the one attempt, because a second
        // attempt would mean a second request.
        ClientSnmp client(agent.ip(), "public", DELAI, 0, agent.port());
        const auto v = client.lire({OID_SYS_DESCR});
        EXPECT_EQ(v, (ValeursLues{{OID_SYS_DESCR, t("Imprimante")}})) << nom;
        // Only one request reached the agent, so no stray datagram made the client retry.
        EXPECT_EQ(agent.nombre_requetes(), 1u) << nom;
    }
}

TEST(SnmpEchange, ReponseTardiveAuPremierEnvoiAccepteeALaDeuxiemeTentative) {
    AgentTest agent;
    agent.texte(OID_SYS_DESCR, "lente");
    agent.modifier([](Comportement& c) {
        // The first request is answered after 300 ms, past the 200 ms attempt. That answer arrives
        // during the second attempt, between 0.2 and 0.4 s.
        c.retard = std::chrono::milliseconds(300);
        c.retard_premieres = 1;
        c.repondre_au_plus = 1;  // the re-send gets no answer of its own
    });
    ClientSnmp client(agent.ip(), "public", DELAI, 1, agent.port());
    EXPECT_EQ(client.lire({OID_SYS_DESCR}), (ValeursLues{{OID_SYS_DESCR, t("lente")}}));
    const auto q = agent.requetes();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].octets, q[1].octets);  // the same message, same request id, re-sent
    EXPECT_EQ(q[0].port_source, q[1].port_source);  // from the exchange's one socket
}

TEST(SnmpEchange, SilenceDonnePasDeReponseApresChaqueTentative) {
    for (const int essais : {0, 1, 2}) {
        AgentTest agent;
        agent.modifier([](Comportement& c) { c.repondre_au_plus = 0; });
        // essais is the retry count. 0, 1 and 2 should give 1, 2 and 3 requests.
        ClientSnmp client(agent.ip(), "public", DELAI, essais, agent.port());
        const auto debut = Horloge::now();
        try {
            EssaiClientSnmp::echange(client, TypePdu::GetRequest, {}, {OID_SYS_DESCR});
            ADD_FAILURE() << "une réponse sans agent";
        } catch (const PasDeReponse& e) {
            EXPECT_STREQ(e.what(), "aucune réponse dans le délai imparti");
        }
        const auto duree = secondes_depuis(debut);
        EXPECT_EQ(agent.nombre_requetes(), static_cast<std::size_t>(essais + 1));
        EXPECT_GE(duree, (essais + 1) * DELAI - 0.01);
        // An upper margin of one second keeps the check loose for slow machines. It still catches
        // an extra attempt.
        EXPECT_LT(duree, (essais + 1) * DELAI + 1.0);
    }
}

TEST(SnmpEchange, ParasiteTardifNAllongePasLaTentative) {
    AgentTest agent;
    // Only wrong answers, 0.3 s after the request: a deadline restarted by them would end
    // the 0.4 s attempt at 0.7 s.
    agent.sur_mesure([](const essais::RequeteRecue& q) -> std::optional<std::vector<essais::Octets>> {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::vector<essais::Octets>{essais::message_reponse(q, 0, 0, {}, essais::PDU_REPONSE, q.id + 1)};
    });
    // A single 0.4 s attempt. The 0.6 s bound below sits between the right end, at 0.4 s, and the
    // end a restarted deadline would give, at 0.7 s.
    ClientSnmp client(agent.ip(), "public", 0.4, 0, agent.port());
    const auto debut = Horloge::now();
    EXPECT_THROW(client.lire({OID_SYS_DESCR}), PasDeReponse);
    EXPECT_LT(secondes_depuis(debut), 0.6);
}

TEST(SnmpEchange, RienNEcouteSurLePort) {
    // An unconnected socket does not hear of the ICMP port-unreachable on Linux: the attempts
    // simply run out.
    ClientSnmp client("127.0.0.1", "public", DELAI, 1, port_libre());
    // With DELAI and 1 retry, this takes about two attempts before PasDeReponse.
    EXPECT_THROW(client.lire({OID_SYS_DESCR}), PasDeReponse);
}

TEST(SnmpEchange, EnvoiImpossible) {
    // The command line refuses port 0; the system refuses to send there.
    for (const std::uint16_t port : {std::uint16_t{0}}) {
        // ENVOIS_REFUSES is shared by the whole process, so the test counts its size before
        // sending rather than assuming it starts empty.
        const auto avant = ENVOIS_REFUSES.copie().size();
        ClientSnmp client("127.0.0.1", "public", DELAI, 1, port);
        try {
            client.lire({OID_SYS_DESCR});
            ADD_FAILURE() << port;
        } catch (const PasDeReponse&) {
            ADD_FAILURE() << "le port " << port << " a été utilisé";
        } catch (const ErreurSnmp& e) {
            const auto refus = ENVOIS_REFUSES.copie();
            // Exactly one refusal is recorded for this send. The error text embeds that last
            // recorded refusal.
            ASSERT_EQ(refus.size(), avant + 1) << port;
            EXPECT_EQ(t(e.what()), "machine injoignable (" + refus.back() + ")");
            EXPECT_FALSE(refus.back().empty());
        }
    }
}

#ifdef __linux__
// A send the system really refuses: in a fresh network namespace even the loopback is down.
// Only the forked child enters it; nothing can leave from there.
TEST(SnmpEchange, EnvoiRefuseParLeSysteme) {
    int tube[2];
    // The pipe carries the child's report back, because the child's test assertions would not
    // reach the parent's gtest.
    ASSERT_EQ(pipe(tube), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child closes the read end and the parent closes the write end. The parent's read
        // loop then reaches end-of-file once the child exits.
        close(tube[0]);
        std::string rapport = "sans espace de noms";
        // unshare moves only this child into a new network namespace. If it fails, the report
        // stays "sans espace de noms" and the parent skips the test.
        if (unshare(CLONE_NEWNET) == 0) {
            try {
                // Port 16161 is only a destination. The send fails before anything is listened
                // for, so the port's value does not matter.
                ClientSnmp("127.0.0.1", "public", DELAI, 1, 16161).lire({OID_SYS_DESCR});
                rapport = "aucune erreur";
            } catch (const PasDeReponse&) {
                rapport = "PasDeReponse";
            } catch (const ErreurSnmp& e) {
                const auto refus = ENVOIS_REFUSES.copie();
                rapport = std::string(e.what()) + "|" + (refus.empty() ? "" : refus.back());
            }
        }
        [[maybe_unused]] auto n = write(tube[1], rapport.data(), rapport.size());
        // _exit ends the child without running atexit handlers or flushing stdio buffers copied
        // from the parent, so only the report leaves the child.
        _exit(0);
    }
    close(tube[1]);
    std::string rapport;
    char tampon[512];
    // Reads until end-of-file, with no length limit on the report. This handles reports split
    // across several reads.
    for (ssize_t n; (n = read(tube[0], tampon, sizeof tampon)) > 0;) rapport.append(tampon, static_cast<std::size_t>(n));
    close(tube[0]);
    int statut = 0;
    // Reaps the child so it does not linger. Its exit status is not checked, because the report
    // carries the outcome.
    waitpid(pid, &statut, 0);
    if (rapport == "sans espace de noms") GTEST_SKIP() << "unshare(CLONE_NEWNET) refusé (pas root ?)";
    const std::string systeme = std::strerror(ENETUNREACH);
    // The error message and the recorded refusal must both carry the system's text for
    // ENETUNREACH.
    EXPECT_EQ(rapport, "machine injoignable (" + systeme + ")|" + systeme);
}
#endif

TEST(SnmpEchange, UneSocketParEchange) {
    AgentTest agent;
    agent.texte(OID_SYS_DESCR, "x");
    ClientSnmp client(agent.ip(), "public", DELAI, 1, agent.port());
    // Three separate lire calls on the same client. Each one is its own exchange.
    for (int i = 0; i < 3; ++i) client.lire({OID_SYS_DESCR});
    const auto q = agent.requetes();
    ASSERT_EQ(q.size(), 3u);
    // The system draws a new local port for each new socket; one socket kept for the client
    // would show a single port.
    std::set<unsigned short> ports;
    std::set<std::int64_t> ids;
    for (const auto& r : q) {
        ports.insert(r.port_source);
        ids.insert(r.id);
    }
    // Three distinct ids, one per exchange.
    EXPECT_EQ(ids.size(), 3u);
    // At least two distinct ports, not three. This leaves room for the system to hand out a
    // released port again.
    EXPECT_GE(ports.size(), 2u);
}

// A walk keeps the socket it borrowed for all its exchanges and gives it back at its end: the
// next walk, on another agent too, takes the same one; walks at the same time have their own.
TEST(SnmpEchange, LeParcoursEmprunteUneSocketDeLaReserve) {
    AgentTest agent;
    for (int i = 1; i <= 5; ++i) agent.entier("1.3.6.1.4.1.99." + std::to_string(i), i);
    AgentTest autre;
    autre.entier("1.3.6.1.4.1.99.1", 1);
    // With at most 2 bindings per bulk answer, the 5 entries need at least 3 requests. That gives
    // several exchanges within one walk.
    agent.modifier([](Comportement& c) { c.max_liaisons_bulk = 2; });
    const ClientSnmp client(agent.ip(), "public", DELAI, 1, agent.port());
    const ClientSnmp client_autre(autre.ip(), "public", DELAI, 1, autre.port());
    ReserveCanaux reserve;
    // Both clients' walks borrow from the same reserve through this BornesParcours.
    const BornesParcours bornes{.canaux = &reserve};

    EXPECT_EQ(client.parcourir("1.3.6.1.4.1.99", bornes).resultats.size(), 5u);
    EXPECT_EQ(client_autre.parcourir("1.3.6.1.4.1.99", bornes).resultats.size(), 1u);
    // Two walks one after the other, on two agents, created only one socket.
    EXPECT_EQ(reserve.crees(), 1u);
    const auto q = agent.requetes();
    ASSERT_GE(q.size(), 3u);
    // Every request of the first walk came from the same local port, the borrowed socket.
    for (const auto& r : q) EXPECT_EQ(r.port_source, q[0].port_source);
    ASSERT_EQ(autre.requetes().size(), 1u);
    EXPECT_EQ(autre.requetes()[0].port_source, q[0].port_source);

    {
        // While pret holds the reserve's only socket, the walk below has to get another. The loan
        // ends at the closing brace.
        const auto pret = reserve.emprunter();
        EXPECT_EQ(client_autre.parcourir("1.3.6.1.4.1.99", bornes).resultats.size(), 1u);
    }
    // The reserve now counts two sockets created.
    EXPECT_EQ(reserve.crees(), 2u);
    // The walk made during the loan used a different source port.
    EXPECT_NE(autre.requetes().back().port_source, q[0].port_source);
}

// Many walks at once on one reserve, round after round, as the readings of a run make them:
// never more sockets than walks at once, and every walk complete.
TEST(SnmpEchange, ReservePartageeParDesFilsSimultanes) {
    AgentTest agent;
    agent.texte("1.3.6.1.4.1.99.1", "x").texte("1.3.6.1.4.1.99.2", "y");
    // A 2-second attempt, so that 8 walks at once on loopback do not run out of time.
    const ClientSnmp client(agent.ip(), "public", 2.0, 1, agent.port());
    ReserveCanaux reserve;
    std::atomic<int> complets{0};
    for (int tour = 0; tour < 8; ++tour) {
        std::vector<std::thread> fils;
        for (int i = 0; i < 8; ++i) {
            fils.emplace_back([&] {
                // All threads of a round share one client and one reserve.
                const auto p = client.parcourir("1.3.6.1.4.1.99", {.canaux = &reserve});
                // A walk counts only if it found both entries and reported no problem.
                if (p.resultats.size() == 2 && !p.probleme) ++complets;
            });
        }
        for (auto& f : fils) f.join();
    }
    // 8 rounds of 8 walks gives 64 walks, all complete.
    EXPECT_EQ(complets.load(), 64);
    // At most 8 sockets created: the reserve reuses the sockets given back between rounds.
    EXPECT_LE(reserve.crees(), 8u);
}

// Only the agent's own address and port may answer: the right answer sent from another port
// of the same address, or from another loopback address, is dropped like any stray datagram.
TEST(SnmpEchange, ReponseDUneAutreSourceIgnoree) {
    struct Cas {
        const char* nom;
        const char* ip_source;
        bool meme_port;
    };
    for (const Cas c : {Cas{"autre port", "127.0.0.1", false}, Cas{"autre adresse", "127.0.0.2", true}}) {
        SCOPED_TRACE(c.nom);
        AgentTest agent;
        agent.texte(OID_SYS_DESCR, "vrai");
        asio::io_context contexte;
        asio::ip::udp::socket imposteur(contexte, asio::ip::udp::v4());
        asio::error_code ec;
        // The bind error is kept in ec rather than thrown, so the Windows branch can skip a case
        // the system refuses.
        imposteur.bind({asio::ip::make_address_v4(c.ip_source), c.meme_port ? agent.port() : std::uint16_t{0}}, ec);
#if defined(_WIN32)
        // Wine lends a socket no loopback address but 127.0.0.1 (Windows does): that case is not
        // tried there, and the run says so.
        if (ec && std::string_view(c.ip_source) != "127.0.0.1") {
            std::printf("[ INFO ] cas « %s » non essayé ici : %s\n", c.nom, ec.message().c_str());
            continue;
        }
#endif
        ASSERT_FALSE(ec) << ec.message();
        agent.sur_mesure([&](const essais::RequeteRecue& q) -> std::optional<std::vector<essais::Octets>> {
            const auto faux = essais::message_reponse(q, 0, 0, {{OID_SYS_DESCR, essais::octets("imposteur")}});
            // The false answer goes to the client's own address and port, taken from the recorded
            // request, so only its source is wrong.
            imposteur.send_to(asio::buffer(faux), {asio::ip::make_address_v4(q.ip_source), q.port_source});
            // An empty vector means the agent itself sends nothing back.
            return std::vector<essais::Octets>{};
        });
        ClientSnmp client(agent.ip(), "public", DELAI, 1, agent.port());
        EXPECT_THROW(client.lire({OID_SYS_DESCR}), PasDeReponse);
        // Two requests: the attempt and its one retry both wait in vain.
        EXPECT_EQ(agent.nombre_requetes(), 2u);

        // The same answer from the agent itself is taken.
        agent.sur_mesure({});
        EXPECT_EQ(client.lire({OID_SYS_DESCR}), (ValeursLues{{OID_SYS_DESCR, t("vrai")}}));
    }
}

// A walk whose reading's deadline passes stops with its problem text, keeping what it read,
// even in the middle of a wait that would last longer.
TEST(SnmpParcours, EcheanceDeLaLecture) {
    AgentTest agent;
    agent.modifier([](Comportement& c) {
        // The branch never ends and each answer waits 100 ms. The walk can read some entries
        // before the 0.5 s deadline.
        c.branche_sans_fin = "1.3.6.1.4.1.99";
        c.retard = std::chrono::milliseconds(100);
    });
    // The 30 s attempt shows that the deadline, not the per-attempt wait, ends the walk.
    const ClientSnmp client(agent.ip(), "public", 30.0, 1, agent.port());
    const auto debut = Horloge::now();
    const auto p = client.parcourir("1.3.6.1.4.1.99", {.echeance = debut + std::chrono::milliseconds(500)});
    ASSERT_TRUE(p.probleme);
    EXPECT_EQ(*p.probleme, PROBLEME_ECHEANCE);
    EXPECT_FALSE(p.resultats.empty());
    EXPECT_LT(secondes_depuis(debut), 5.0);

    agent.modifier([](Comportement& c) { c.repondre_au_plus = 0; });
    const auto avant_muet = Horloge::now();
    // With a silent agent, the 0.3 s deadline has to cut short a 30 s wait.
    const auto muet = client.parcourir("1.3.6.1.4.1.99", {.echeance = avant_muet + std::chrono::milliseconds(300)});
    EXPECT_EQ(muet.probleme, std::optional<std::string>(PROBLEME_ECHEANCE));
    EXPECT_LT(secondes_depuis(avant_muet), 5.0);
}

TEST(SnmpEchange, InterruptionPendantLAttente) {
    AgentTest agent;
    agent.modifier([](Comportement& c) { c.repondre_au_plus = 0; });
    ClientSnmp client(agent.ip(), "public", 5.0, 1, agent.port());
    // The thread stands in for Ctrl-C. It requests the interruption 150 ms into the 5 s wait.
    std::thread ctrl_c([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        demander_interruption();
    });
    const auto debut = Horloge::now();
    bool interrompu = false;
    try {
        client.lire({OID_SYS_DESCR});
    } catch (const Interruption&) {
        interrompu = true;
    }
    ctrl_c.join();
    // annuler_interruption runs only after the join, so the thread's request cannot arrive after
    // it is cleared.
    annuler_interruption();
    EXPECT_TRUE(interrompu);
    EXPECT_LT(secondes_depuis(debut), 1.5);
    // One request: the interruption ends the exchange instead of moving to its retry.
    EXPECT_EQ(agent.nombre_requetes(), 1u);
}

TEST(SnmpEchange, ClientPartageParDesFilsSimultanes) {
    AgentTest agent;
    constexpr int FILS = 8, PAR_FIL = 25;
    // Each thread reads its own OID, holding f × 1000. For example, thread 3 expects 3000.
    for (int f = 0; f < FILS; ++f) agent.entier("1.3.6.1.4.1.99." + std::to_string(f), f * 1000);
    const ClientSnmp client(agent.ip(), "public", 2.0, 1, agent.port());
    std::atomic<int> justes{0};
    std::vector<std::thread> fils;
    for (int f = 0; f < FILS; ++f) {
        fils.emplace_back([&, f] {
            const auto oid = "1.3.6.1.4.1.99." + std::to_string(f);
            for (int i = 0; i < PAR_FIL; ++i) {
                const auto v = client.lire({oid});
                // A read counts only if it returns exactly that thread's OID and value. An answer
                // meant for another thread fails this check.
                if (v == ValeursLues{{oid, std::int64_t{f * 1000}}}) ++justes;
            }
        });
    }
    for (auto& f : fils) f.join();
    EXPECT_EQ(justes.load(), FILS * PAR_FIL);
    // 8 × 25 = 200 requests, so no answer was lost or consumed by the wrong thread.
    EXPECT_EQ(agent.nombre_requetes(), static_cast<std::size_t>(FILS * PAR_FIL));  // never a second attempt
    for (const auto& q : agent.requetes()) {
        EXPECT_GE(q.id, 1);
        EXPECT_LE(q.id, 134217727);
    }
}

TEST(EnvoisRefuses, AjoutsConcurrentsTousGardes) {
    const auto avant = ENVOIS_REFUSES.copie().size();
    std::vector<std::thread> fils;
    for (int f = 0; f < 16; ++f) {
        fils.emplace_back([] {
            // 16 threads add 200 entries each. The test expects all 3200 to be kept.
            for (int i = 0; i < 200; ++i) ENVOIS_REFUSES.ajouter("refus");
        });
    }
    for (auto& f : fils) f.join();
    EXPECT_EQ(ENVOIS_REFUSES.copie().size(), avant + 16 * 200);
}

// ---- GET ----

TEST(SnmpLire, ReponseIncompleteOuEnDesordre) {
    AgentTest agent;
    // An answer that lacks the third OID, ends the second's branch, adds an unrequested one,
    // comes in another order and carries an error status that is not looked at.
    agent.sur_mesure([](const essais::RequeteRecue& q) -> std::optional<std::vector<essais::Octets>> {
        return std::vector<essais::Octets>{essais::message_reponse(
            q, 5, 1,
            {{"1.3.6.1.9.9", essais::entier(9)},
             {OID_SYS_OBJECT_ID, {0x82, {}}},
             {OID_SYS_DESCR, essais::octets("Imprimante")}})};
    });
    ClientSnmp client(agent.ip(), "public", DELAI, 1, agent.port());
    const auto v = client.lire({OID_SYS_DESCR, OID_SYS_OBJECT_ID, OID_SYS_NAME});
    // The expected result follows the requested order, with ABSENT for an OID left out or without
    // a value. An OID that was not requested comes after them.
    const ValeursLues attendu = {{OID_SYS_DESCR, t("Imprimante")},
                                 {OID_SYS_OBJECT_ID, ABSENT},
                                 {OID_SYS_NAME, ABSENT},
                                 {"1.3.6.1.9.9", std::int64_t{9}}};
    EXPECT_EQ(v, attendu);
    EXPECT_EQ(*trouver(v, OID_SYS_DESCR), Valeur{t("Imprimante")});
    // trouver returns nullptr for an OID that is not among the values read.
    EXPECT_EQ(trouver(v, "1.3.6.1.2.1.1.3.0"), nullptr);
}

TEST(SnmpLire, AgentQuiRenvoieLesNulsDeLaRequete) {
    AgentTest agent;
    agent.sur_mesure([](const essais::RequeteRecue& q) -> std::optional<std::vector<essais::Octets>> {
        std::vector<std::pair<std::string, essais::ValeurCodee>> echo;
        // Echoes each requested OID with a default ValeurCodee. The reply also carries error
        // status 2 and index 1.
        for (const auto& o : q.oids) echo.emplace_back(o, essais::ValeurCodee{});
        return std::vector<essais::Octets>{essais::message_reponse(q, 2, 1, echo)};
    });
    ClientSnmp client(agent.ip(), "public", DELAI, 1, agent.port());
    const auto v = client.lire({OID_SYS_DESCR, OID_SYS_NAME});
    // Both OIDs read back as ABSENT, not as values.
    EXPECT_EQ(v, (ValeursLues{{OID_SYS_DESCR, ABSENT}, {OID_SYS_NAME, ABSENT}}));
}

// ---- Walks ----

TEST(SnmpParcourir, BrancheParArcsEntiersEnPlusieursRequetes) {
    AgentTest agent;
    remplir(agent, 45);
    ClientSnmp client(agent.ip(), "public", DELAI, 1, agent.port());
    const auto p = client.parcourir(RACINE);
    EXPECT_EQ(p.resultats, attendus(45));
    EXPECT_FALSE(p.probleme);
    const auto q = agent.requetes();
    // 45 entries at 20 per request: the first request returns 1 to 20, the second 21 to 40. The
    // third returns 41 to 45 and then the neighbours that end the walk.
    ASSERT_EQ(q.size(), 3u);
    for (const auto& r : q) {
        EXPECT_EQ(r.type_pdu, essais::PDU_GETBULK);
        EXPECT_EQ(r.a, 0);
        EXPECT_EQ(r.b, 20);
    }
    EXPECT_EQ(q[0].oids, std::vector<std::string>{RACINE});
    // Each request resumes from the last OID of the previous answer.
    EXPECT_EQ(q[1].oids, std::vector<std::string>{RACINE + ".20"});
    EXPECT_EQ(q[2].oids, std::vector<std::string>{RACINE + ".40"});
}

TEST(SnmpParcourir, FinDeVueDeLAgent) {
    AgentTest agent;
    for (std::uint32_t i = 1; i <= 3; ++i) agent.compteur32(RACINE + "." + std::to_string(i), i);
    for (const auto version : {V2C, V1}) {
        ClientSnmp client(agent.ip(), "public", DELAI, 1, agent.port(), version);
        const auto p = client.parcourir(RACINE);
        EXPECT_EQ(p.resultats, attendus(3)) << nom_version(version);  // endOfMibView in v2c, noSuchName in v1
        EXPECT_FALSE(p.probleme) << nom_version(version);
    }
    const auto q = agent.requetes();
    // V2C: one request whose answer ends the view after three entries. V1: four single requests,
    // one per entry and one that hits the end.
    EXPECT_EQ(types(q), (std::vector<int>{0xA5, 0xA1, 0xA1, 0xA1, 0xA1}));
}

TEST(SnmpParcourir, TropGrosDivisePuisContinue) {
    AgentTest agent;
    remplir(agent, 12);
    agent.modifier([](Comportement& c) { c.trop_gros_au_dela = 5; });
    ClientSnmp client(agent.ip(), "public", DELAI, 1, agent.port());
    const auto p = client.parcourir(RACINE);
    // The agent refuses answers with more than 5 bindings, so the walk halves from 20 to 10 to 5.
    // It then needs three requests of 5 to read the 12 entries.
    EXPECT_EQ(p.resultats, attendus(12));
    EXPECT_FALSE(p.probleme);
    // The count found stays for the rest of the walk.
    EXPECT_EQ(repetitions(agent.requetes()), (std::vector<std::int64_t>{20, 10, 5, 5, 5}));
}

TEST(SnmpParcourir, TropGrosJusquAUneRepetitionFinitSansProbleme) {
    AgentTest agent;
    remplir(agent, 12);
    // Every answer is too big. Halving with integer division gives 20, 10, 5, 2 and 1, after which
    // the walk stops with nothing read.
    agent.modifier([](Comportement& c) { c.trop_gros_au_dela = 0; });
    ClientSnmp client(agent.ip(), "public", DELAI, 1, agent.port());
    const auto p = client.parcourir(RACINE);
    EXPECT_TRUE(p.resultats.empty());
    EXPECT_FALSE(p.probleme);
    EXPECT_EQ(repetitions(agent.requetes()), (std::vector<std::int64_t>{20, 10, 5, 2, 1}));
}

TEST(SnmpParcourir, SansGetBulkRepliSurGetNext) {
    AgentTest agent;
    remplir(agent, 3);
    agent.modifier([](Comportement& c) { c.sans_getbulk = true; });
    ClientSnmp client(agent.ip(), "public", DELAI, 1, agent.port());
    const auto p = client.parcourir(RACINE);
    EXPECT_EQ(p.resultats, attendus(3));
    EXPECT_FALSE(p.probleme);
    const auto q = agent.requetes();
    // The first two requests are the first type and its retry, both unanswered. The next four are
    // 3 entries plus the one that leaves the branch.
    EXPECT_EQ(types(q), (std::vector<int>{0xA5, 0xA5, 0xA1, 0xA1, 0xA1, 0xA1}));
    EXPECT_EQ(q[2].oids, std::vector<std::string>{RACINE});  // GETNEXT starts again from the root
}

TEST(SnmpParcourir, OidQuiNAvancePas) {
    AgentTest agent;
    remplir(agent, 5);
    // The agent keeps answering with an OID that does not move forward. The walk must end rather
    // than loop, with the same result in both versions.
    agent.modifier([](Comportement& c) { c.oid_non_croissant = true; });
    for (const auto version : {V2C, V1}) {
        ClientSnmp client(agent.ip(), "public", DELAI, 1, agent.port(), version);
        const auto p = client.parcourir(RACINE);
        EXPECT_EQ(p.resultats, attendus(1)) << nom_version(version);  // the repeated OID is not added twice
        EXPECT_FALSE(p.probleme) << nom_version(version);
    }
}

TEST(SnmpParcourir, OidQuiRecule) {
    AgentTest agent;
    agent.sur_mesure([](const essais::RequeteRecue& q) -> std::optional<std::vector<essais::Octets>> {
        // The third OID, .6, sorts before .7. The walk keeps .5 and .7, stops at .6 without a
        // problem, and never reaches .8.
        return std::vector<essais::Octets>{essais::message_reponse(
            q, 0, 0,
            {{RACINE + ".5", essais::entier(5)}, {RACINE + ".7", essais::entier(7)},
             {RACINE + ".6", essais::entier(6)}, {RACINE + ".8", essais::entier(8)}})};
    });
    ClientSnmp client(agent.ip(), "public", DELAI, 1, agent.port());
    const auto p = client.parcourir(RACINE);
    EXPECT_EQ(p.resultats, (Liaisons{{RACINE + ".5", std::int64_t{5}}, {RACINE + ".7", std::int64_t{7}}}));
    EXPECT_FALSE(p.probleme);
}

TEST(SnmpParcourir, LimiteAvecUneBrancheSansFin) {
    AgentTest agent;
    agent.modifier([](Comportement& c) { c.branche_sans_fin = RACINE; });
    ClientSnmp client(agent.ip(), "public", 2.0, 1, agent.port());

    // The limit is looked at before each request: the last answer is taken whole.
    const auto p41 = client.parcourir(RACINE, 41);
    // 41 is checked before each request. After two answers (40 entries) it is not yet reached, so
    // the third request runs and gives 60.
    EXPECT_EQ(p41.resultats.size(), 60u);
    EXPECT_FALSE(p41.probleme);

    agent.oublier_requetes();
    const auto p = client.parcourir(RACINE);
    // With no limit given, the endless branch stops at 20000 entries, after 1000 requests of 20.
    EXPECT_EQ(p.resultats.size(), 20000u);
    EXPECT_FALSE(p.probleme);
    EXPECT_EQ(p.resultats.back(), (Liaisons::value_type{RACINE + ".20000", std::uint64_t{20000}}));
    EXPECT_EQ(agent.nombre_requetes(), 1000u);
}

TEST(SnmpParcourir, UnBudgetDOctetsPartageArreteLesParcours) {
    // Endless values of 1,000 octets: the entry limit alone would keep 20 MB of them.
    AgentTest agent;
    agent.modifier([](Comportement& c) {
        c.branche_sans_fin = RACINE;
        c.taille_sans_fin = 1000;
    });
    ClientSnmp client(agent.ip(), "public", 2.0, 1, agent.port());
    // 10000 octets for all walks that share this budget.
    BudgetOctets budget(10000);

    const auto p = client.parcourir(RACINE, 20000, &budget);
    ASSERT_TRUE(p.probleme);
    EXPECT_EQ(*p.probleme, "lecture arrêtée : trop de données pour une seule machine");
    std::size_t octets = 0;
    for (const auto& [oid, valeur] : p.resultats) octets += taille_liaison(oid, valeur);
    // taille_liaison counts each OID with its value. The sum of what was kept stays within the
    // budget.
    EXPECT_LE(octets, 10000u);
    EXPECT_EQ(p.resultats.size(), 9u);  // the tenth binding would go over: not kept
    EXPECT_TRUE(budget.epuise());

    // Another walk on the spent budget stops before asking anything.
    agent.oublier_requetes();
    const auto suite = client.parcourir("1.3.6.1.2.1.1", 20000, &budget);
    EXPECT_TRUE(suite.resultats.empty());
    EXPECT_EQ(suite.probleme, p.probleme);
    EXPECT_EQ(agent.nombre_requetes(), 0u);
}

TEST(SnmpParcourir, SilenceEnCoursDeLecture) {
    AgentTest agent;
    // 50 entries, but only the first two requests are answered. The walk gets 40 entries, then the
    // third request and its retry go unanswered.
    remplir(agent, 50);
    agent.modifier([](Comportement& c) { c.repondre_au_plus = 2; });
    ClientSnmp client(agent.ip(), "public", DELAI, 1, agent.port());
    const auto p = client.parcourir(RACINE);
    EXPECT_EQ(p.resultats, attendus(40));
    EXPECT_EQ(p.probleme, CESSE);
    // Once something was read, no fallback to GETNEXT: the walk gives up.
    EXPECT_EQ(types(agent.requetes()), (std::vector<int>{0xA5, 0xA5, 0xA5, 0xA5}));
}

TEST(SnmpParcourir, SilenceDesLeDebut) {
    AgentTest agent;
    remplir(agent, 3);
    agent.modifier([](Comportement& c) { c.repondre_au_plus = 0; });
    ClientSnmp client(agent.ip(), "public", DELAI, 1, agent.port());
    const auto p = client.parcourir(RACINE);
    EXPECT_TRUE(p.resultats.empty());
    EXPECT_EQ(p.probleme, CESSE);
    // Two requests of the first type (try and retry), then two of the second, before the walk
    // gives up with nothing read.
    EXPECT_EQ(types(agent.requetes()), (std::vector<int>{0xA5, 0xA5, 0xA1, 0xA1}));
}

TEST(SnmpParcourir, EnvoiImpossibleDevientLeProbleme) {
    // Port 0 cannot be sent to. The walk reports the refusal as its problem text rather than
    // throwing.
    ClientSnmp client("127.0.0.1", "public", DELAI, 1, 0);
    const auto p = client.parcourir(RACINE);
    EXPECT_TRUE(p.resultats.empty());
    ASSERT_TRUE(p.probleme);
    EXPECT_TRUE(p.probleme->starts_with("machine injoignable (")) << *p.probleme;
}

// ---- Opening ----

TEST(SnmpOuverture, PremiereVersionQuiRepond) {
    AgentTest agent;
    agent.texte(OID_SYS_DESCR, "Imprimante").oid(OID_SYS_OBJECT_ID, "1.3.6.1.4.1.1602.4.7");
    const auto o = ouvrir_client(agent.ip(), {.communaute = "public", .delai = DELAI, .port = agent.port(), .versions = {snmp::V2C, snmp::V1}});
    EXPECT_EQ(o.client.version(), V2C);
    // The opened client is expected to have 1 retry, although the options give none.
    EXPECT_EQ(o.client.essais(), 1);
    EXPECT_EQ(o.client.port(), agent.port());
    const ValeursLues attendu = {{OID_SYS_DESCR, t("Imprimante")},
                                 {OID_SYS_OBJECT_ID, t("1.3.6.1.4.1.1602.4.7")},
                                 {OID_SYS_NAME, ABSENT}};  // noSuchInstance
    EXPECT_EQ(o.identite, attendu);
    const auto q = agent.requetes();
    ASSERT_EQ(q.size(), 1u);
    // The identity comes from one request for the three OIDs, in this order.
    EXPECT_EQ(q[0].oids, (std::vector<std::string>{OID_SYS_DESCR, OID_SYS_OBJECT_ID, OID_SYS_NAME}));
}

TEST(SnmpOuverture, AgentV1SeulementOuvertEnV1) {
    AgentTest agent;
    agent.texte(OID_SYS_DESCR, "Imprimante").oid(OID_SYS_OBJECT_ID, "1.3.6.1.4.1.1602.4.7").texte(OID_SYS_NAME, "");
    agent.modifier([](auto& c) { c.v1_seulement = true; });
    const auto o = ouvrir_client(agent.ip(), {.communaute = "public", .delai = DELAI, .port = agent.port(), .versions = {snmp::V2C, snmp::V1}});
    EXPECT_EQ(o.client.version(), V1);
    const ValeursLues attendu = {{OID_SYS_DESCR, t("Imprimante")},
                                 {OID_SYS_OBJECT_ID, t("1.3.6.1.4.1.1602.4.7")},
                                 {OID_SYS_NAME, t("")}};
    EXPECT_EQ(o.identite, attendu);
    // The agent ignores V2C, so the first version uses its attempt and retry before V1 answers on
    // its first try.
    EXPECT_EQ(types(agent.requetes()), (std::vector<int>{0xA0, 0xA0, 0xA0}));  // v2c twice, then v1 once
}

TEST(SnmpOuverture, PersonneNeRepond) {
    // The agent's community differs from the client's "public", so every request goes unanswered.
    AgentTest agent("127.0.0.1", 0, "autre");  // a wrong community gets no answer
    agent.texte(OID_SYS_DESCR, "Imprimante");
    const auto debut = Horloge::now();
    try {
        ouvrir_client(agent.ip(), {.communaute = "public", .delai = DELAI, .port = agent.port(), .versions = {snmp::V2C, snmp::V1}});
        ADD_FAILURE();
    } catch (const PasDeReponse& e) {
        EXPECT_STREQ(e.what(), "aucune réponse dans le délai imparti");
    }
    // Two versions with two attempts each gives four waits, at least 4 × 0.2 − 0.01 = 0.79 s.
    EXPECT_GE(secondes_depuis(debut), 4 * DELAI - 0.01);
    const auto q = agent.requetes();
    ASSERT_EQ(q.size(), 4u);
    // The first request carries version field 1 and the last one 0. V2C is tried first, then V1,
    // in the listed order.
    EXPECT_EQ(q[0].version, 1);
    EXPECT_EQ(q[3].version, 0);
}

TEST(SnmpOuverture, DerniereErreurTelleQuelle) {
    try {
        // A refused send must pass through as the last error, not be turned into PasDeReponse.
        ouvrir_client("127.0.0.1", {.communaute = "public", .delai = DELAI, .port = 0, .versions = {snmp::V2C, snmp::V1}});
        ADD_FAILURE();
    } catch (const PasDeReponse&) {
        ADD_FAILURE() << "un envoi refusé n'est pas un silence";
    } catch (const ErreurSnmp& e) {
        EXPECT_TRUE(t(e.what()).starts_with("machine injoignable (")) << e.what();
    }
}

}  // namespace
}  // namespace releve::snmp
