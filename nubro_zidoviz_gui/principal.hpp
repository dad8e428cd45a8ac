#pragma once
// The window program's start: its three hidden options, the window and the event loop.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

class QWidget;

namespace releve::fenetre {

class Fenetre;

struct Options {
    bool autotest = false;              // the window closes itself 500 ms after the start
    std::optional<std::string> plage;   // swept in place of the detected local range
    std::uint16_t port = 161;           // the UDP port of every SNMP exchange
};

struct ErreurUsage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Other arguments are ignored without a message. Throws ErreurUsage for a --port that is not
// an integer port (1 to 65535) and for an option that lacks its value.
Options lire_options(int argc, const char* const* argv);

// The whole program: 0 once the window is closed, 2 for a usage error (before any window).
// `pilote` is called once the window is shown, before the event loop (tests drive it).
int principal(int& argc, char** argv, const std::function<void(Fenetre&, QWidget&)>& pilote = {});

}  // namespace releve::fenetre
