#pragma once
// One fuzz input run through the response parser and the value decoders, with the properties
// that must hold whatever the octets. Shared by the libFuzzer target and the replay test, so a
// crashing input kept in regression/ is checked the same way in every normal build.
#include <cstdint>
#include <span>
#include <string>

#include "commun/texte.hpp"
#include "snmp/ber.hpp"
#include "snmp/detail.hpp"

namespace releve::essais {

// Empty when every property holds; otherwise what broke.
inline std::string examiner(std::span<const std::uint8_t> d) {
    using namespace releve::snmp;
    using namespace releve::snmp::detail;

    auto oid_sain = [](const std::string& oid) -> std::string {
        if (oid.empty() || oid.front() == '.' || oid.back() == '.') return "OID mal formé : " + oid;
        for (char c : oid) {
            if (c != '.' && (c < '0' || c > '9')) return "OID mal formé : " + oid;
        }
        // What we decode, we can send back as a walk position and read again unchanged.
        const auto b = encoder_oid(oid);
        const auto relu = lire_bloc(b, 0);
        if (!relu || decoder_oid(std::span(b).subspan(relu->debut_contenu)) != oid) return "OID non relu : " + oid;
        if (cle_inferieure(oid, oid)) return "ordre non strict : " + oid;
        return {};
    };
    auto texte_sain = [](const std::string& t) -> std::string {
        if (!texte::utf8_valide(t)) return "texte non UTF-8";
        return {};
    };

    // The whole input as a datagram, against an id the fuzzer can find (02 01 01).
    if (const auto r = lire_reponse(d, 1)) {
        for (const auto& [oid, valeur] : r->liaisons) {
            if (auto e = oid_sain(oid); !e.empty()) return e;
            if (const auto* t = texte_de(valeur)) {
                if (auto e = texte_sain(*t); !e.empty()) return e;
            }
        }
    }

    for (std::size_t p = 0; p < d.size() && p < 64; ++p) {
        if (const auto b = lire_bloc(d, p)) {
            if (b->debut_contenu < p + 2 || b->debut_contenu > b->fin || b->fin > d.size()) return "bloc hors du datagramme";
        }
    }

    if (const auto oid = decoder_oid(d)) {
        if (auto e = oid_sain(*oid); !e.empty()) return e;
    }

    const auto t = decoder_texte(d);
    if (auto e = texte_sain(t); !e.empty()) return e;
    if (!t.empty() && t.back() == '\0') return "zéro final gardé";

    if (!d.empty()) {
        if (const auto v = decoder_valeur(d[0], d.subspan(1))) {
            if (const auto* s = texte_de(*v)) {
                if (auto e = texte_sain(*s); !e.empty()) return e;
            }
        }
    }
    return {};
}

}  // namespace releve::essais
