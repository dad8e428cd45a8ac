/*
 * Turns stored values into the text the desk shows or exports, and reads the two request formats
 * browsers send it. On the output side, html escapes text for pages, nombre and date_fr reshape
 * values for French readers, and cellule_csv builds cells. document_csv only joins those cells, so
 * each one must already have gone through cellule_csv. On the input side, a form body or a Cookie
 * header is split into a name-to-value map. Form pairs are percent-decoded by decoder, and cookie
 * pairs are trimmed by rogner.
 */
#include "bureau/texte.hpp"

#include <charconv>

namespace nubro::bureau {

std::string html(std::string_view texte) {
    std::string r;
    // Reserves an eighth more than the input as room for the entities; the string still grows past
    // that when a text needs more.
    r.reserve(texte.size() + texte.size() / 8);
    for (const char c : texte) {
        // The characters that could open a tag, end an attribute value of either quote kind or
        // start an entity are replaced; every other byte, UTF-8 included, is copied as it is.
        switch (c) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '"': r += "&quot;"; break;
            case '\'': r += "&#39;"; break;
            case '\0': r += "\xEF\xBF\xBD"; break;  // a NUL ends nothing in a page
            default: r += c;
        }
    }
    return r;
}

std::string nombre(std::optional<std::int64_t> n) {
    if (!n) return {};
    // The magnitude is taken in unsigned arithmetic, so INT64_MIN becomes 9223372036854775808
    // without the signed overflow that negating it directly would cause; the sign is put back at
    // the end.
    std::string chiffres = std::to_string(*n < 0 ? -static_cast<unsigned long long>(*n) : static_cast<unsigned long long>(*n));
    std::string r;
    for (std::size_t i = 0; i < chiffres.size(); ++i) {
        // A separator goes before each digit whose count of remaining digits is a multiple of
        // three: for "1234567" (size 7) that is before index 1 and index 4, giving 1 234 567.
        if (i > 0 && (chiffres.size() - i) % 3 == 0) r += "\u202F";
        r += chiffres[i];
    }
    return *n < 0 ? "-" + r : r;
}

std::string date_fr(std::string_view h) {
    // Only the length and the three separators are checked, so "14/12/2026" comes back unchanged;
    // seconds and anything after the minutes are dropped, "2026-12-14 19:30:05" giving "14/12/2026
    // 19:30".
    if (h.size() < 16 || h[4] != '-' || h[7] != '-' || h[10] != ' ') return std::string(h);
    return std::string(h.substr(8, 2)) + "/" + std::string(h.substr(5, 2)) + "/" + std::string(h.substr(0, 4)) + " " +
           std::string(h.substr(11, 5));
}

bool date_valide(std::string_view t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    int a = 0, m = 0, j = 0;
    auto lire = [&](std::size_t debut, std::size_t n, int& v) {
        // from_chars must consume exactly n characters, so "2026-1a-01" fails on the month instead
        // of reading just "1".
        const auto [p, ec] = std::from_chars(t.data() + debut, t.data() + debut + n, v);
        return ec == std::errc() && p == t.data() + debut + n;
    };
    // Years before 1970 are refused along with impossible months and a zero day.
    if (!lire(0, 4, a) || !lire(5, 2, m) || !lire(8, 2, j) || a < 1970 || m < 1 || m > 12 || j < 1) return false;
    static constexpr int jours[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2024 and 2000 are leap years and 2100 is not, so 2000-02-29 passes while
    // 2100-02-29 is refused.
    const bool bissextile = (a % 4 == 0 && a % 100 != 0) || a % 400 == 0;
    return j <= jours[m - 1] + (m == 2 && bissextile ? 1 : 0);
}

std::string cellule_csv(std::string_view texte) {
    std::string v(texte);
    // A spreadsheet runs what starts like a formula: written as text instead.
    if (!v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@' || v[0] == '\t' || v[0] == '\r'))
        v.insert(v.begin(), '\'');
    // Quoting is decided after the apostrophe is added; a cell with none of ';', '"', CR or LF
    // goes out bare.
    if (v.find_first_of(";\"\r\n") == std::string::npos) return v;
    std::string r = "\"";
    for (const char c : v) {
        // Each double quote is doubled inside the quotes: ab"c becomes "ab""c".
        if (c == '"') r += '"';
        r += c;
    }
    return r + "\"";
}

// Numbers are written plainly, without separators, so the spreadsheet reads them as numbers; an
// absent value is an empty cell.
std::string cellule_csv(std::optional<std::int64_t> n) { return n ? std::to_string(*n) : std::string(); }

std::string document_csv(const std::vector<std::vector<std::string>>& lignes) {
    // The UTF-8 byte order mark lets the spreadsheet recognise the encoding of accented text.
    std::string r = "\xEF\xBB\xBF";
    for (const auto& l : lignes) {
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (i) r += ';';
            // Cells are appended unchanged: quoting and formula protection are done by
            // cellule_csv.
            r += l[i];
        }
        r += "\r\n";
    }
    return r;
}

namespace {

int chiffre_hexa(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decoder(std::string_view s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // '+' stands for a space in form encoding; a literal plus arrives as %2B and is decoded by
        // the next branch.
        if (s[i] == '+') {
            r += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && chiffre_hexa(s[i + 1]) >= 0 && chiffre_hexa(s[i + 2]) >= 0) {
            // Two hex digits give one byte, %C3 giving 0xC3; a '%' without two hex digits after it
            // is copied as it is.
            r += static_cast<char>(chiffre_hexa(s[i + 1]) * 16 + chiffre_hexa(s[i + 2]));
            i += 2;
        } else {
            r += s[i];
        }
    }
    return r;
}

std::string_view rogner(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::map<std::string, std::string> lire_formulaire(std::string_view corps) {
    std::map<std::string, std::string> r;
    while (!corps.empty()) {
        const auto fin = corps.find('&');
        const auto paire = corps.substr(0, fin);
        corps = fin == std::string_view::npos ? std::string_view{} : corps.substr(fin + 1);
        // Empty pairs, as in "a=1&&b=2" or after a trailing '&', are skipped.
        if (paire.empty()) continue;
        const auto egal = paire.find('=');
        // emplace leaves an existing name alone, so the first of repeated names wins; a pair
        // without '=' gives its name with an empty value.
        r.emplace(decoder(paire.substr(0, egal)),
                  egal == std::string_view::npos ? std::string() : decoder(paire.substr(egal + 1)));
    }
    return r;
}

std::map<std::string, std::string> lire_cookies(std::string_view entete) {
    std::map<std::string, std::string> r;
    while (!entete.empty()) {
        // Both ';' and ',' end a pair.
        const auto fin = entete.find_first_of(";,");
        const auto paire = rogner(entete.substr(0, fin));
        entete = fin == std::string_view::npos ? std::string_view{} : entete.substr(fin + 1);
        const auto egal = paire.find('=');
        // A pair with no '=' or with an empty name is ignored; values are not percent-decoded, and
        // as with forms the first cookie of a name is kept.
        if (egal == std::string_view::npos || egal == 0) continue;
        r.emplace(std::string(rogner(paire.substr(0, egal))), std::string(rogner(paire.substr(egal + 1))));
    }
    return r;
}

}  // namespace nubro::bureau
