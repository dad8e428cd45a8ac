#include "lecture/canon.hpp"

// Placeholder until the Canon counters land.
namespace releve::lecture {

EntierExact EntierExact::depuis(std::int64_t v) {
    EntierExact e;
    e.negatif_ = v < 0;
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
EntierExact EntierExact::operator+(const EntierExact&) const { return *this; }
EntierExact EntierExact::operator*(std::uint32_t) const { return *this; }
std::string EntierExact::decimal() const { return (negatif_ ? "-" : "") + std::to_string(bas_); }

void completer_canon(FicheMachine&, const Brut&) {}
void afficher_canon(const FicheMachine&) {}

}  // namespace releve::lecture
