// A reading that runs out of memory costs its own device only. Allocations are made to fail on
// demand by this binary's own operator new (alone in its executable, so no other test sees it):
// above a size, while armed, every allocation throws std::bad_alloc, on any thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "agent/agent_test.hpp"
#include "commun/console.hpp"
#include "modes/lecture_directe.hpp"

namespace {

// 0: no limit.
std::atomic<std::size_t> g_plafond{0};

}  // namespace

void* operator new(std::size_t n) {
    const auto plafond = g_plafond.load(std::memory_order_relaxed);
    if (plafond != 0 && n > plafond) throw std::bad_alloc();
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace releve;

struct Plafond {
    explicit Plafond(std::size_t octets) { g_plafond = octets; }
    ~Plafond() { g_plafond = 0; }
};

void imprimante(essais::AgentTest& agent, const std::string& nom) {
    agent.texte("1.3.6.1.2.1.1.1.0", "Imprimante " + nom)
        .oid("1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.2435.2.3.9.1")
        .texte("1.3.6.1.2.1.1.5.0", nom)
        .texte("1.3.6.1.2.1.43.5.1.1.17.1", "SERIE-" + nom)
        .compteur32("1.3.6.1.2.1.43.10.2.1.4.1.1", 1000);
}

TEST(MemoireEpuisee, LaMachineQuiEpuiseLaMemoireDevientUneFicheDErreurEtLesAutresSontLues) {
    essais::AgentTest avant("127.0.0.1");
    essais::AgentTest hostile("127.0.0.2", avant.port());
    essais::AgentTest apres("127.0.0.3", avant.port());
    imprimante(avant, "AVANT");
    imprimante(hostile, "HOSTILE");
    imprimante(apres, "APRES");
    // Endless small values: the walk's list outgrows the allowed size long before its limit of
    // entries, where a real shortage of memory would strike too.
    hostile.modifier([](auto& c) { c.branche_sans_fin = "1.3.6.1.2.1.43.18"; });
    auto console = std::make_shared<console::FluxTexte>();
    console::DetournementSortie detour(console);

    std::vector<lecture::FicheMachine> fiches;
    {
        Plafond plafond(1u << 20);
        modes::lire_les_machines({avant.ip(), hostile.ip(), apres.ip()},
                                 {.communaute = "public", .delai = 2.0, .port = avant.port()},
                                 [&fiches](const lecture::FicheMachine& f) { fiches.push_back(f); });
    }

    ASSERT_EQ(fiches.size(), 3u);
    EXPECT_TRUE(fiches[0].repond);
    EXPECT_EQ(fiches[0].numero_serie, Valeur{std::string("SERIE-AVANT")});
    EXPECT_FALSE(fiches[1].repond);
    EXPECT_EQ(fiches[1].erreur, "erreur inattendue : mémoire insuffisante pour lire cette machine");
    EXPECT_FALSE(fiches[1].brut);
    EXPECT_TRUE(fiches[2].repond);
    EXPECT_EQ(fiches[2].numero_serie, Valeur{std::string("SERIE-APRES")});
    EXPECT_NE(console->texte().find("Pas de réponse : erreur inattendue : mémoire insuffisante pour lire cette machine\n"),
              std::string::npos)
        << console->texte();
}

}  // namespace
