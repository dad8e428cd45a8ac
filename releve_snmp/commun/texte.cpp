/*
 * Decodes UTF-8 strictly through one decoder that yields either a code point or the length of an
 * invalid run, and builds lower-casing, validation, replacement, trimming and escaping on it.
 * pas_utf8 wraps the decoder into steps, and parcourir walks those steps from the start, letting
 * each caller stop early. The padding and cutting functions instead count characters by skipping
 * continuation octets, so they rely on valid input. utf8proc supplies case mapping, categories and
 * encoding.
 */
#include "commun/texte.hpp"

#include <utf8proc.h>

#include <optional>

namespace releve::texte {
namespace {

// Decodes one code point at i; gives its length, or 0 when the sequence there is invalid,
// `invalide` then receiving the number of octets of its maximal invalid subpart.
std::size_t decoder(std::string_view s, std::size_t i, char32_t& cp, std::size_t& invalide) {
    // Octets are read as unsigned, so comparisons against 0x80 and above hold whether char is
    // signed or not.
    const auto o = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = o(i);
    // This starts at 1 because a bad lead octet or a bad first continuation is a one-octet invalid
    // subpart.
    invalide = 1;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t n;
    // The allowed range of the second octet narrows for E0, ED, F0 and F4, which rejects overlong
    // forms, surrogates and anything above U+10FFFF; E0 80 80 fails because 80 is below A0.
    unsigned char bas = 0x80, haut = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
        if (c == 0xE0) bas = 0xA0;
        if (c == 0xED) haut = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
        if (c == 0xF0) bas = 0x90;
        if (c == 0xF4) haut = 0x8F;
    } else {
        // C0, C1, F5 to FF and lone continuation octets never start a sequence.
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        // A sequence cut off by the end of the text is invalid, and its subpart is the octets seen
        // so far.
        if (i + k >= s.size()) return 0;
        const unsigned char suite = o(i + k);
        if (suite < (k == 1 ? bas : 0x80) || suite > (k == 1 ? haut : 0xBF)) return 0;
        cp = (cp << 6) | (suite & 0x3Fu);
        // Each accepted continuation extends the invalid subpart: E2 82 followed by 'A' accepts
        // 82, then fails on 'A', giving 2.
        invalide = k + 1;
    }
    return n;
}

// One step of the decoding: the code point at a position and its length in octets, or, for an
// invalid sequence, no code point and the length of its maximal invalid subpart.
struct Pas {
    std::optional<char32_t> point;
    std::size_t longueur;
};

Pas pas_utf8(std::string_view s, std::size_t i) {
    char32_t cp = 0;
    std::size_t invalide = 1;
    const auto n = decoder(s, i, cp, invalide);
    if (n == 0) return {std::nullopt, invalide};
    return {cp, n};
}

// The one decoding loop: f(position, pas) for each step from the start, until f returns false.
template <class F>
void parcourir(std::string_view s, F&& f) {
    for (std::size_t i = 0; i < s.size();) {
        const auto pas = pas_utf8(s, i);
        if (!f(i, pas)) return;
        // On an invalid step this advances past its subpart, so the walk goes on instead of
        // stopping.
        i += pas.longueur;
    }
}

void ajouter_utf8(std::string& out, char32_t cp) {
    utf8proc_uint8_t tampon[4];
    // utf8proc_encode_char writes at most four octets and returns how many it wrote.
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), tampon);
    out.append(reinterpret_cast<const char*>(tampon), static_cast<std::size_t>(n));
}

bool blanc(char32_t cp) {
    switch (cp) {
        // The white space set is the ASCII and information-separator controls, NEL, the no-break
        // spaces, the ogham space, the line and paragraph separators, and U+2000 to U+200A below.
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
        case 0x1F: case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace

std::size_t largeur(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) {
        // Every octet that is not a continuation (10xxxxxx) is counted, so stray octets in an
        // invalid text count as characters too.
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string a_gauche(std::string_view utf8, std::size_t largeur_champ) {
    std::string r(utf8);
    const auto l = largeur(utf8);
    // A text already as wide as the field, or wider, comes back whole.
    if (l < largeur_champ) r.append(largeur_champ - l, ' ');
    return r;
}

std::string a_droite(std::string_view utf8, std::size_t largeur_champ) {
    const auto l = largeur(utf8);
    std::string r;
    if (l < largeur_champ) r.assign(largeur_champ - l, ' ');
    r.append(utf8);
    return r;
}

std::string debut(std::string_view utf8, std::size_t n) {
    std::size_t vus = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
            // This stops at the lead octet of character n+1, leaving out its whole sequence; with
            // n at 0 the result is empty.
            if (vus == n) return std::string(utf8.substr(0, i));
            ++vus;
        }
    }
    // A text with no more than n characters comes back whole.
    return std::string(utf8);
}

std::string minuscules(std::string_view utf8) {
    std::string r;
    r.reserve(utf8.size());
    parcourir(utf8, [&](std::size_t i, const Pas& pas) {
        if (!pas.point) {  // not expected on decoded texts: keep the octets as they are
            r.append(utf8.substr(i, pas.longueur));
        } else if (*pas.point == 0x130) {  // the one unconditional multi-character lower case: İ -> i + dot above
            // U+0130 is handled apart because its lower case is two code points, while
            // utf8proc_tolower maps one code point to one.
            r.append("i\xCC\x87");
        } else {
            ajouter_utf8(r, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(*pas.point))));
        }
        return true;
    });
    return r;
}

bool contient(std::string_view texte, std::string_view mot) { return texte.find(mot) != std::string_view::npos; }

bool utf8_valide(std::string_view octets) {
    bool valide = true;
    parcourir(octets, [&](std::size_t, const Pas& pas) {
        // The walk stops at the first invalid step; an empty text is valid.
        valide = pas.point.has_value();
        return valide;
    });
    return valide;
}

std::string utf8_avec_remplacement(std::string_view octets) {
    std::string r;
    r.reserve(octets.size());
    parcourir(octets, [&](std::size_t i, const Pas& pas) {
        if (pas.point) {
            r.append(octets.substr(i, pas.longueur));
        } else {
            // One U+FFFD goes in per invalid subpart: C3 followed by 'A' gives U+FFFD then 'A'.
            r.append("\xEF\xBF\xBD");
        }
        return true;
    });
    return r;
}

std::string rogner(std::string_view utf8) {
    std::size_t debut_utile = 0, fin_utile = utf8.size();
    // From the front.
    parcourir(utf8, [&](std::size_t i, const Pas& pas) {
        // An invalid step ends the front scan just as a non-blank character does.
        if (!pas.point || !blanc(*pas.point)) return false;
        debut_utile = i + pas.longueur;
        return true;
    });
    // From the back: step back to the start of the last character.
    while (fin_utile > debut_utile) {
        std::size_t i = fin_utile - 1;
        while (i > debut_utile && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) --i;
        const auto pas = pas_utf8(utf8, i);
        // The scan stops on an invalid sequence, or on one whose decoded length does not end
        // exactly at fin_utile, so stray octets are kept.
        if (!pas.point || i + pas.longueur != fin_utile || !blanc(*pas.point)) break;
        fin_utile = i;
    }
    return std::string(utf8.substr(debut_utile, fin_utile - debut_utile));
}

std::string sauts_echappes(std::string_view texte) {
    std::string r;
    r.reserve(texte.size());
    for (const char c : texte) {
        if (c == '\r') r.append("\\r");
        else if (c == '\n') r.append("\\n");
        else r.push_back(c);
    }
    return r;
}

std::string echappe_controles(std::string_view octets) {
    static constexpr char chiffres[] = "0123456789abcdef";
    std::string r;
    r.reserve(octets.size());
    for (std::size_t i = 0; i < octets.size();) {
        char32_t cp;
        std::size_t invalide;
        const auto n = decoder(octets, i, cp, invalide);
        if (n == 0) {
            r.append("\xEF\xBF\xBD");
            // The invalid subpart is skipped as a whole, matching utf8_avec_remplacement.
            i += invalide;
            continue;
        }
        const auto categorie = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
        const bool a_montrer = categorie == UTF8PROC_CATEGORY_CC || categorie == UTF8PROC_CATEGORY_CF ||
                               categorie == UTF8PROC_CATEGORY_ZL || categorie == UTF8PROC_CATEGORY_ZP;
        if (!a_montrer) {
            r.append(octets.substr(i, n));
        } else if (cp == '\r') {
            r.append("\\r");
        } else if (cp == '\n') {
            r.append("\\n");
        } else if (cp == '\t') {
            r.append("\\t");
        } else {
            const int chiffres_hexa = cp <= 0xFF ? 2 : cp <= 0xFFFF ? 4 : 6;
            r.append(cp <= 0xFF ? "\\x" : "\\u");
            for (int k = chiffres_hexa - 1; k >= 0; --k) r.push_back(chiffres[(cp >> (4 * k)) & 0xF]);
        }
        i += n;
    }
    return r;
}

std::string extrait(std::string_view octets, std::size_t n) {
    // No character takes more than four octets: what lies beyond cannot be shown.
    const bool coupe = octets.size() > 4 * n;
    // Only the first 4n octets are escaped; valid or replaced, they still hold at least n
    // characters, and `coupe` records that octets beyond them were dropped.
    const auto montre = echappe_controles(octets.substr(0, 4 * n));
    // Escapes widen the text, so the width is checked after escaping: with n at 3, "a", tab, "b"
    // becomes four characters and is cut to a\t followed by "…".
    if (!coupe && largeur(montre) <= n) return montre;
    return debut(montre, n) + "…";
}

std::string hexa(std::span<const std::uint8_t> octets) {
    static constexpr char chiffres[] = "0123456789abcdef";
    std::string r;
    r.reserve(octets.size() * 2);
    for (auto o : octets) {
        // The high nibble comes first, so 0x0A gives "0a".
        r.push_back(chiffres[o >> 4]);
        r.push_back(chiffres[o & 0x0F]);
    }
    return r;
}

}  // namespace releve::texte
