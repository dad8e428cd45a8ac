#pragma once
// How a device is spoken to: the SNMP version, and the settings every reading and every sweep
// share (community, wait, port, versions to try).
#include <cstdint>
#include <string>
#include <vector>

namespace releve::snmp {

// The values are the version field of the message, and the number the discovery file records.
enum class VersionSnmp : int {
    V1 = 0,
    V2c = 1,
};
inline constexpr VersionSnmp V1 = VersionSnmp::V1;
inline constexpr VersionSnmp V2C = VersionSnmp::V2c;

// "v2c" / "v1".
const char* nom_version(VersionSnmp version);
// 1 for v2c, 0 for v1.
inline int code_version(VersionSnmp version) { return static_cast<int>(version); }

// What a run asks of every device. Versions are tried in their order ("auto" is v2c then v1).
struct ReglagesSnmp {
    std::string communaute = "public";
    double delai = 2.0;  // seconds after each send
    std::uint16_t port = 161;  // checked once where it is typed (modes::lire_port)
    std::vector<VersionSnmp> versions = {V2C, V1};
};

}  // namespace releve::snmp
