#pragma once
// How a device is spoken to: the SNMP version, and the settings every reading and every sweep
// share (community, wait, port, versions to try).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "snmp/usm.hpp"

namespace releve::snmp {

// The values are the version field of the message, and the number the discovery file records.
enum class VersionSnmp : int {
    V1 = 0,
    V2c = 1,
    V3 = 3,
};
inline constexpr VersionSnmp V1 = VersionSnmp::V1;
inline constexpr VersionSnmp V2C = VersionSnmp::V2c;
inline constexpr VersionSnmp V3 = VersionSnmp::V3;

// "v2c" / "v1" / "v3".
const char* nom_version(VersionSnmp version);
// 1 for v2c, 0 for v1, 3 for v3.
inline int code_version(VersionSnmp version) { return static_cast<int>(version); }

// What a run asks of every device. Versions are tried in their order ("auto" is v2c then v1).
struct ReglagesSnmp {
    std::string communaute = "public";
    double delai = 2.0;  // seconds after each send
    std::uint16_t port = 161;  // checked once where it is typed (modes::lire_port)
    std::vector<VersionSnmp> versions = {V2C, V1};
    // The v3 user, when the run has one: v3 is only tried when versions names it. Shared, since
    // every reading and sweep of the run takes a copy of the settings; only keys are held.
    std::shared_ptr<const IdentifiantsV3> v3 = nullptr;
};

}  // namespace releve::snmp
