#pragma once
// Exact integers for counter sums.
#include <cstdint>
#include <optional>
#include <string>

#include "commun/valeur.hpp"

namespace releve::lecture {

// An exact signed integer wide enough for sums of a few 64-bit counters (the Canon
// totals double a term, so 64 bits could wrap). Portable: no compiler-specific 128-bit type.
class EntierExact {
public:
    EntierExact() = default;
    static EntierExact depuis(std::int64_t v);
    static EntierExact depuis(std::uint64_t v);
    // Gives nullopt when v is not an integer.
    static std::optional<EntierExact> depuis(const Valeur& v);

    EntierExact operator+(const EntierExact& autre) const;
    EntierExact operator*(std::uint32_t facteur) const;
    EntierExact operator-() const;
    bool operator==(const EntierExact& autre) const = default;

    std::string decimal() const;

private:
    bool negatif_ = false;       // never true for zero
    std::uint64_t haut_ = 0;     // magnitude = haut_ * 2^64 + bas_
    std::uint64_t bas_ = 0;
};

}  // namespace releve::lecture
