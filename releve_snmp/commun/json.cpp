/*
 * Ecrivain appends to one string and keeps a stack of open containers; every opening, key and
 * value first passes through avant_element, which writes the separator and, in Fichier form, the
 * line end and indentation, and hands the text to the sink once it reaches the threshold. A key
 * sets apres_cle_ so the value after it gets neither, so each cle must be followed by exactly one
 * value or container.
 */
#include "commun/json.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace releve::json {

// dump(-1) writes one line, ensure_ascii false keeps UTF-8 octets, and the replace handler puts
// U+FFFD for invalid sequences.
std::string chaine(std::string_view t) {
    return nlohmann::json(std::string(t)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Ecrivain::nouvelle_ligne() {
    sortie_.push_back('\n');
    // Two spaces per open container: an element of an object inside a list is indented four
    // spaces.
    sortie_.append(2 * pile_.size(), ' ');
}

void Ecrivain::deverser_dans(std::function<void(std::string_view)> deversoir, std::size_t seuil) {
    deversoir_ = std::move(deversoir);
    seuil_ = seuil;
}

void Ecrivain::deverser() {
    if (!deversoir_ || sortie_.empty()) return;
    // The sink gets the whole pending text, after which resultat() holds only what is written
    // next.
    deversoir_(sortie_);
    sortie_.clear();
}

void Ecrivain::avant_element() {
    // Every piece of text starts here (closing brackets excepted), so nothing grows past
    // one value beyond the threshold.
    if (deversoir_ && sortie_.size() >= seuil_) deverser();
    if (apres_cle_) {
        apres_cle_ = false;
        return;
    }
    // A value outside any container takes no separator.
    if (pile_.empty()) return;
    auto& niveau = pile_.back();
    if (niveau.elements > 0) sortie_.append(forme_ == Forme::Fichier ? "," : ", ");
    ++niveau.elements;
    if (forme_ == Forme::Fichier) nouvelle_ligne();
}

Ecrivain& Ecrivain::debut_objet() {
    avant_element();
    sortie_.push_back('{');
    pile_.push_back({true});
    return *this;
}

Ecrivain& Ecrivain::debut_liste() {
    avant_element();
    sortie_.push_back('[');
    pile_.push_back({false});
    return *this;
}

Ecrivain& Ecrivain::fin_objet() {
    // Needs an open container; an empty one closes at once as "{}" or "[]", a full one on its own
    // line at its parent's indentation, since the level is popped first.
    const bool vide = pile_.back().elements == 0;
    pile_.pop_back();
    if (!vide && forme_ == Forme::Fichier) nouvelle_ligne();
    sortie_.push_back('}');
    return *this;
}

Ecrivain& Ecrivain::fin_liste() {
    const bool vide = pile_.back().elements == 0;
    pile_.pop_back();
    if (!vide && forme_ == Forme::Fichier) nouvelle_ligne();
    sortie_.push_back(']');
    return *this;
}

Ecrivain& Ecrivain::cle(std::string_view nom) {
    avant_element();
    sortie_.append(chaine(nom));
    sortie_.append(": ");
    apres_cle_ = true;
    return *this;
}

Ecrivain& Ecrivain::texte(std::string_view t) {
    avant_element();
    sortie_.append(chaine(t));
    return *this;
}

Ecrivain& Ecrivain::entier(std::int64_t i) {
    avant_element();
    sortie_.append(std::to_string(i));
    return *this;
}

Ecrivain& Ecrivain::entier(std::uint64_t u) {
    avant_element();
    sortie_.append(std::to_string(u));
    return *this;
}

Ecrivain& Ecrivain::entier_decimal(std::string_view chiffres) {
    avant_element();
    sortie_.append(chiffres);
    return *this;
}

Ecrivain& Ecrivain::booleen(bool b) {
    avant_element();
    sortie_.append(b ? "true" : "false");
    return *this;
}

Ecrivain& Ecrivain::nul() {
    avant_element();
    sortie_.append("null");
    return *this;
}

Ecrivain& Ecrivain::valeur(const Valeur& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return entier(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return entier(*u);
    if (const auto* t = texte_de(v)) return texte(*t);
    return nul();
}

}  // namespace releve::json
