/*
 * One process-wide flag, set by demander_interruption, cleared by annuler_interruption and read by
 * the two others; relaxed order, as the flag carries no other data along with it.
 */
#include "commun/interruption.hpp"

#include <atomic>

namespace releve {
namespace {
std::atomic<bool> g_interruption{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

void demander_interruption() noexcept { g_interruption.store(true, std::memory_order_relaxed); }
bool interruption_demandee() noexcept { return g_interruption.load(std::memory_order_relaxed); }
void verifier_interruption() {
    if (interruption_demandee()) throw Interruption{};
}
void annuler_interruption() noexcept { g_interruption.store(false, std::memory_order_relaxed); }

}  // namespace releve
