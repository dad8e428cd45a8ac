/*
 * Implements the value predicates, the integer comparison across signed and unsigned kinds, and
 * the text form of values. Brut keeps its entries in a vector for insertion order and a hash from
 * OID to vector position for lookups.
 */
#include "commun/valeur.hpp"

namespace releve {

bool est_vide_ou_zero(const Valeur& v) {
    if (est_nul_ou_vide(v)) return true;
    // Integer zero counts as empty in either the signed or the unsigned kind.
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i == 0;
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return *u == 0;
    return false;
}

std::optional<int> comparer_entiers(const Valeur& a, const Valeur& b) {
    if (!est_entier(a) || !est_entier(b)) return std::nullopt;
    // Map both onto (negative?, magnitude) and compare.
    auto cle = [](const Valeur& v) -> std::pair<bool, std::uint64_t> {
        if (const auto* i = std::get_if<std::int64_t>(&v)) {
            // The magnitude is computed as -(i+1)+1 so that INT64_MIN maps to 2^63 without
            // overflowing.
            if (*i < 0) return {true, static_cast<std::uint64_t>(-(*i + 1)) + 1};
            return {false, static_cast<std::uint64_t>(*i)};
        }
        return {false, std::get<std::uint64_t>(v)};
    };
    auto [na, ma] = cle(a);
    auto [nb, mb] = cle(b);
    // A negative side is always smaller; with equal signs, the larger magnitude is smaller when
    // negative, so -5 against -3 gives -1.
    if (na != nb) return na ? -1 : 1;
    if (ma == mb) return 0;
    bool plus_petit = na ? (ma > mb) : (ma < mb);
    return plus_petit ? -1 : 1;
}

bool entiers_egaux(const Valeur& a, const Valeur& b) {
    auto c = comparer_entiers(a, b);
    return c && *c == 0;
}

std::string texte_valeur(const Valeur& v) {
    struct Visiteur {
        std::string operator()(const Nul&) const { return "None"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(std::uint64_t u) const { return std::to_string(u); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const FinBranche&) const { return "<FIN>"; }
    };
    return std::visit(Visiteur{}, v);
}

void Brut::ajouter(std::string oid, Valeur valeur) {
    // The OID is copied as the index key before being moved into the vector, and the index stores
    // the new entry's position.
    auto [it, nouveau] = index_.try_emplace(oid, entrees_.size());
    if (nouveau) {
        entrees_.emplace_back(std::move(oid), std::move(valeur));
    } else {
        entrees_[it->second].second = std::move(valeur);
    }
}

const Valeur* Brut::trouver(std::string_view oid) const {
    auto it = index_.find(std::string(oid));
    return it == index_.end() ? nullptr : &entrees_[it->second].second;
}

}  // namespace releve
