#pragma once
// The sweep's engine, for decouvrir and the tests only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reseau/decouverte.hpp"
#include "snmp/reglages.hpp"

namespace releve::reseau {

namespace detail {

// Probes every address at once, each as ouvrir_client would, through one event loop on the
// calling thread and one socket per version, sends paced at 128 datagrams per millisecond at
// most; the wait is used as given. Results in list order. annonce, when given, is called on this
// thread with each device as soon as it answers. Ctrl+C ends the sweep within 100 ms with
// Interruption, once every socket is closed; a failure of annonce ends it likewise.
std::vector<std::optional<Trouvee>> balayer(const std::vector<std::string>& adresses, const snmp::ReglagesSnmp& reglages,
                                            const std::function<void(const Trouvee&)>& annonce = {});

}  // namespace detail
}  // namespace releve::reseau
