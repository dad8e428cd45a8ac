#pragma once
// Decoded SNMP values and the raw value map of one device.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace releve {

struct Nul {
    bool operator==(const Nul&) const = default;
};
// endOfMibView: stays inside the SNMP layer, never reaches a result.
struct FinBranche {
    bool operator==(const FinBranche&) const = default;
};

// null | INTEGER (signed) | Counter32/Gauge32/TimeTicks/Counter64 (unsigned) | text | end of branch.
// OID texts and IPv4 texts are plain texts.
using Valeur = std::variant<Nul, std::int64_t, std::uint64_t, std::string, FinBranche>;

inline const Valeur ABSENT = Nul{};

inline bool est_nul(const Valeur& v) { return std::holds_alternative<Nul>(v); }
inline bool est_texte(const Valeur& v) { return std::holds_alternative<std::string>(v); }
inline bool est_fin_branche(const Valeur& v) { return std::holds_alternative<FinBranche>(v); }
inline bool est_entier(const Valeur& v) {
    return std::holds_alternative<std::int64_t>(v) || std::holds_alternative<std::uint64_t>(v);
}
inline const std::string* texte_de(const Valeur& v) { return std::get_if<std::string>(&v); }

// Null or the empty text: "no value" wherever a value is shown or the first usable one is taken.
inline bool est_nul_ou_vide(const Valeur& v) {
    const auto* t = texte_de(v);
    return est_nul(v) || (t && t->empty());
}
// Null, the empty text and the integer 0: "no value" in the identity and discovery rules.
bool est_vide_ou_zero(const Valeur& v);

// Integer comparisons across the signed and unsigned kinds, by mathematical value.
// Gives nullopt when either side is not an integer.
std::optional<int> comparer_entiers(const Valeur& a, const Valeur& b);
bool entiers_egaux(const Valeur& a, const Valeur& b);

// Text form: integers in decimal, texts unchanged, null "None", the end marker "<FIN>".
std::string texte_valeur(const Valeur& v);

// Raw value map: OID text -> value, in insertion order. A device can hold tens of
// thousands of values, so lookups go through a hash index, never a linear scan.
class Brut {
public:
    using Entree = std::pair<std::string, Valeur>;

    // A pair for an OID already present replaces that value in its place.
    void ajouter(std::string oid, Valeur valeur);
    const Valeur* trouver(std::string_view oid) const;

    const std::vector<Entree>& entrees() const { return entrees_; }
    std::vector<Entree>::const_iterator begin() const { return entrees_.begin(); }
    std::vector<Entree>::const_iterator end() const { return entrees_.end(); }
    std::size_t size() const { return entrees_.size(); }
    bool empty() const { return entrees_.empty(); }

private:
    std::vector<Entree> entrees_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace releve
