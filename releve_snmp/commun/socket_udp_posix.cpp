// An unconnected UDP socket hears of no ICMP error on these systems: nothing to switch off.
#include "commun/socket_udp.hpp"

namespace releve::plateforme::detail {

std::error_code preparer_socket_udp(asio::ip::udp::socket&) { return {}; }

}  // namespace releve::plateforme::detail
