// A build without libcrypto (the Windows build until OpenSSL is in its cache of libraries):
// SNMPv3 is refused with a clear message, the rest of the program is unchanged.
#include "snmp/usm.hpp"

#include <cstring>

#include "commun/erreurs.hpp"

namespace releve::snmp {

namespace {
[[noreturn]] void absent() { throw ErreurSnmp("SNMPv3 indisponible dans cette version du programme"); }
}  // namespace

void effacer_memoire(void* p, std::size_t n) {
    // volatile: the wipe of memory about to be freed must not be optimised away.
    auto* v = static_cast<volatile unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) v[i] = 0;
}
bool codes_egaux(std::span<const std::uint8_t>, std::span<const std::uint8_t>) { return false; }
std::size_t taille_condensat(ProtocoleAuth) { absent(); }
std::size_t taille_code_auth(ProtocoleAuth) { absent(); }
Cle cle_du_mot_de_passe(ProtocoleAuth, std::string& mot_de_passe) {
    effacer_memoire(mot_de_passe.data(), mot_de_passe.size());
    mot_de_passe.clear();
    absent();
}
Cle localiser_cle(ProtocoleAuth, const Cle&, std::span<const std::uint8_t>) { absent(); }
Cle cle_de_chiffrement(ProtocoleAuth, ProtocoleChiffrement, const Cle&) { absent(); }
std::vector<std::uint8_t> code_auth(ProtocoleAuth, const Cle&, std::span<const std::uint8_t>) { absent(); }
std::vector<std::uint8_t> chiffrer(ProtocoleChiffrement, const Cle&, std::uint32_t, std::uint32_t, std::uint64_t,
                                   std::span<const std::uint8_t>, std::vector<std::uint8_t>&) {
    absent();
}
std::optional<std::vector<std::uint8_t>> dechiffrer(ProtocoleChiffrement, const Cle&, std::uint32_t, std::uint32_t,
                                                    std::span<const std::uint8_t>, std::span<const std::uint8_t>) {
    absent();
}

}  // namespace releve::snmp
