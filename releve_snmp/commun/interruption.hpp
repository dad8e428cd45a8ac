#pragma once
// User interruption (Ctrl+C) of a console run.
//
// The signal handler only sets a flag; long waits (SNMP receives, the pools) look at it
// between short slices and leave by throwing Interruption. Interruption is deliberately not
// a std::exception: code that turns a device's failure into an error record catches
// std::exception and so never swallows an interruption.
namespace releve {

struct Interruption {};

// Async-signal-safe: only stores into a lock-free atomic.
void demander_interruption() noexcept;
bool interruption_demandee() noexcept;
// Throws Interruption when an interruption was requested.
void verifier_interruption();
// Clears the flag (tests, and a window program that starts a new run).
void annuler_interruption() noexcept;

}  // namespace releve
