#pragma once
// Type-length-value blocks of BER (and of DER, its strict form), read without ever reading
// outside the given octets. The SNMP codec reads its datagrams through it, the upload its
// certificates.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace releve::ber {

struct Bloc {
    std::uint8_t tag;
    std::size_t debut_contenu;
    std::size_t fin;
};

// Every read goes through this cursor: one checked primitive for single octets, one for blocks.
// A block is bounded by the end of the octets only (inner blocks are not checked against their
// outer block: SNMP agents get this wrong too often to be strict).
class Lecteur {
public:
    explicit Lecteur(std::span<const std::uint8_t> octets) : octets_(octets) {}

    std::optional<std::uint8_t> octet(std::size_t position) const {
        if (position >= octets_.size()) return std::nullopt;
        return octets_[position];
    }

    std::optional<Bloc> bloc(std::size_t position) const {
        const auto tag = octet(position);
        if (!tag) return std::nullopt;
        const auto premier = octet(position + 1);
        if (!premier) return std::nullopt;
        std::size_t debut = position + 2;
        std::size_t longueur = *premier;
        if (*premier & 0x80) {
            const std::size_t k = *premier & 0x7F;
            longueur = 0;
            for (std::size_t i = 0; i < k; ++i) {
                const auto o = octet(debut + i);
                if (!o) return std::nullopt;
                // Any length above the octets' size fails anyway: stop before it can overflow.
                if (longueur > octets_.size()) return std::nullopt;
                longueur = (longueur << 8) | *o;
            }
            debut += k;
        }
        if (debut > octets_.size() || longueur > octets_.size() - debut) return std::nullopt;  // tronqué
        return Bloc{*tag, debut, debut + longueur};
    }

    // Only called with a block this reader made, so the range is inside the octets.
    std::span<const std::uint8_t> contenu(const Bloc& b) const {
        return octets_.subspan(b.debut_contenu, b.fin - b.debut_contenu);
    }

private:
    std::span<const std::uint8_t> octets_;
};

}  // namespace releve::ber
