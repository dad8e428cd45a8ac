#include "lecture/entier_exact.hpp"

#include <algorithm>
#include <array>
#include <tuple>

namespace releve::lecture {

// Sign and a 128-bit magnitude held as two 64-bit halves. The Canon totals add at most three
// terms of at most 2^64 - 1 with a factor of at most 2, and a maker's total adds at most the
// rows of a few walks of 20,000 entries: far below 2^128, where the magnitude stops being exact.

namespace {

struct Magnitude {
    std::uint64_t haut = 0;
    std::uint64_t bas = 0;
};

bool est_zero(const Magnitude& m) { return m.haut == 0 && m.bas == 0; }

bool plus_petite(const Magnitude& a, const Magnitude& b) {
    return std::tie(a.haut, a.bas) < std::tie(b.haut, b.bas);
}

Magnitude ajouter(const Magnitude& a, const Magnitude& b) {
    Magnitude r;
    r.bas = a.bas + b.bas;
    const std::uint64_t retenue = r.bas < a.bas ? 1 : 0;
    r.haut = a.haut + b.haut + retenue;
    return r;
}

// a - b with a >= b.
Magnitude soustraire(const Magnitude& a, const Magnitude& b) {
    Magnitude r;
    r.bas = a.bas - b.bas;
    const std::uint64_t emprunt = a.bas < b.bas ? 1 : 0;
    r.haut = a.haut - b.haut - emprunt;
    return r;
}

Magnitude multiplier(const Magnitude& a, std::uint32_t facteur) {
    const std::uint64_t f = facteur;
    const std::uint64_t bas_bas = (a.bas & 0xFFFFFFFFu) * f;   // each product < 2^64
    const std::uint64_t bas_haut = (a.bas >> 32) * f;
    Magnitude r;
    r.bas = bas_bas + (bas_haut << 32);
    const std::uint64_t retenue = r.bas < bas_bas ? 1 : 0;
    r.haut = a.haut * f + (bas_haut >> 32) + retenue;
    return r;
}

// Divides in place by d (< 2^32) and gives the remainder, 32 bits at a time.
std::uint32_t diviser(Magnitude& m, std::uint32_t d) {
    std::array<std::uint32_t, 4> mots{static_cast<std::uint32_t>(m.haut >> 32), static_cast<std::uint32_t>(m.haut),
                                      static_cast<std::uint32_t>(m.bas >> 32), static_cast<std::uint32_t>(m.bas)};
    std::uint64_t reste = 0;
    for (auto& mot : mots) {
        const std::uint64_t courant = (reste << 32) | mot;
        mot = static_cast<std::uint32_t>(courant / d);
        reste = courant % d;
    }
    m.haut = (std::uint64_t{mots[0]} << 32) | mots[1];
    m.bas = (std::uint64_t{mots[2]} << 32) | mots[3];
    return static_cast<std::uint32_t>(reste);
}

}  // namespace

EntierExact EntierExact::depuis(std::int64_t v) {
    EntierExact e;
    e.negatif_ = v < 0;
    // -(v + 1) + 1 keeps INT64_MIN out of signed overflow.
    e.bas_ = v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
    return e;
}

EntierExact EntierExact::depuis(std::uint64_t v) {
    EntierExact e;
    e.bas_ = v;
    return e;
}

std::optional<EntierExact> EntierExact::depuis(const Valeur& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return depuis(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return depuis(*u);
    return std::nullopt;
}

EntierExact EntierExact::operator+(const EntierExact& autre) const {
    const Magnitude a{haut_, bas_};
    const Magnitude b{autre.haut_, autre.bas_};
    EntierExact r;
    Magnitude m;
    if (negatif_ == autre.negatif_) {
        m = ajouter(a, b);
        r.negatif_ = negatif_;
    } else if (plus_petite(a, b)) {
        m = soustraire(b, a);
        r.negatif_ = autre.negatif_;
    } else {
        m = soustraire(a, b);
        r.negatif_ = negatif_;
    }
    if (est_zero(m)) r.negatif_ = false;
    r.haut_ = m.haut;
    r.bas_ = m.bas;
    return r;
}

EntierExact EntierExact::operator*(std::uint32_t facteur) const {
    const Magnitude m = multiplier({haut_, bas_}, facteur);
    EntierExact r;
    r.haut_ = m.haut;
    r.bas_ = m.bas;
    r.negatif_ = negatif_ && !est_zero(m);
    return r;
}

EntierExact EntierExact::operator-() const {
    EntierExact r = *this;
    r.negatif_ = !negatif_ && (haut_ != 0 || bas_ != 0);
    return r;
}

std::string EntierExact::decimal() const {
    constexpr std::uint32_t MILLIARD = 1'000'000'000;
    Magnitude m{haut_, bas_};
    std::string chiffres;   // least significant first
    do {
        std::uint32_t tranche = diviser(m, MILLIARD);
        for (int i = 0; i < 9; ++i) {
            chiffres.push_back(static_cast<char>('0' + tranche % 10));
            tranche /= 10;
            if (tranche == 0 && est_zero(m)) break;   // no leading zeros on the top slice
        }
    } while (!est_zero(m));
    if (negatif_) chiffres.push_back('-');
    std::reverse(chiffres.begin(), chiffres.end());
    return chiffres;
}

}  // namespace releve::lecture
