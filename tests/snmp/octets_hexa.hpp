/*
 * Converts between hex text and octets for readable byte tables. hexa reads hex digits of either
 * case in pairs and skips every other character, so spaces and line breaks are free; an unpaired
 * final digit is dropped. en_hexa writes uppercase pairs joined by single spaces, so
 * en_hexa(hexa(s)) gives s in that normal form.
 */
#pragma once
// "30 05 02 01" -> octets, and back, for readable test tables.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace releve::essais {

inline std::vector<std::uint8_t> hexa(std::string_view texte) {
    std::vector<std::uint8_t> o;
    // demi holds the first digit of a pair while the second is awaited, and -1 when no digit is
    // pending.
    int demi = -1;
    for (char c : texte) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            continue;
        }
        if (demi < 0) {
            demi = v;
        } else {
            o.push_back(static_cast<std::uint8_t>(demi * 16 + v));
            demi = -1;
        }
    }
    return o;
}

inline std::string en_hexa(std::span<const std::uint8_t> o) {
    static constexpr char chiffres[] = "0123456789ABCDEF";
    std::string t;
    for (std::size_t i = 0; i < o.size(); ++i) {
        if (i) t += ' ';
        t += chiffres[o[i] >> 4];
        t += chiffres[o[i] & 0xF];
    }
    return t;
}

}  // namespace releve::essais
