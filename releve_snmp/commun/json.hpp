#pragma once
// JSON writer for the files and the upload body.
//
// Records are written member by member in their fixed key order, straight from the typed
// structures: no intermediate tree (an insertion-ordered tree re-checks every key on
// insert, which is quadratic on a device's raw values), and integers of any width are
// written exactly.
//
// Two forms:
//   Fichier: two-space indentation, "," at line ends, ": " after keys, "[]" and "{}" for
//            empty containers, no line end after the last brace (line ends are converted
//            to the platform's when the file is written).
//   Ligne:   one line, ", " between members and elements, ": " after keys.
// Texts: UTF-8 as is; only the quotation mark, the backslash and control characters are
// escaped; an invalid UTF-8 sequence is replaced by U+FFFD.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/valeur.hpp"

namespace releve::json {

enum class Forme { Fichier, Ligne };

class Ecrivain {
public:
    explicit Ecrivain(Forme forme) : forme_(forme) {}

    Ecrivain& debut_objet();
    Ecrivain& fin_objet();
    Ecrivain& debut_liste();
    Ecrivain& fin_liste();
    Ecrivain& cle(std::string_view nom);

    Ecrivain& texte(std::string_view t);
    Ecrivain& entier(std::int64_t i);
    Ecrivain& entier(std::uint64_t u);
    Ecrivain& entier(int i) { return entier(static_cast<std::int64_t>(i)); }
    // A decimal integer already in text form ("-123", "36893488147419103230"), for totals
    // wider than 64 bits. The text must be an optional "-" and digits only.
    Ecrivain& entier_decimal(std::string_view chiffres);
    Ecrivain& booleen(bool b);
    Ecrivain& nul();
    // A decoded value: null, integer or text (the end marker never reaches a record).
    Ecrivain& valeur(const Valeur& v);

    // Shortcuts for a member.
    template <class T>
    Ecrivain& membre(std::string_view nom, const T& v) {
        cle(nom);
        return ecrire_valeur(v);
    }

    const std::string& resultat() const { return sortie_; }

    // From now on the text goes to `deversoir` in pieces of about `seuil` octets as it is
    // written, instead of piling up in memory: a file of many large records is written with
    // no more than one piece held at a time. The pieces joined are exactly resultat() would
    // have been. deverser() hands over what is left (at the end).
    void deverser_dans(std::function<void(std::string_view)> deversoir, std::size_t seuil = std::size_t{1} << 16);
    void deverser();

private:
    Ecrivain& ecrire_valeur(const Valeur& v) { return valeur(v); }
    Ecrivain& ecrire_valeur(const std::string& v) { return texte(v); }
    Ecrivain& ecrire_valeur(std::string_view v) { return texte(v); }
    Ecrivain& ecrire_valeur(const char* v) { return texte(v); }
    Ecrivain& ecrire_valeur(bool v) { return booleen(v); }
    Ecrivain& ecrire_valeur(int v) { return entier(v); }
    Ecrivain& ecrire_valeur(std::int64_t v) { return entier(v); }
    Ecrivain& ecrire_valeur(std::uint64_t v) { return entier(v); }

    struct Niveau {
        bool objet;
        std::size_t elements = 0;
    };
    void avant_element();
    void nouvelle_ligne();

    Forme forme_;
    std::string sortie_;
    std::function<void(std::string_view)> deversoir_;
    std::size_t seuil_ = 0;
    std::vector<Niveau> pile_;
    bool apres_cle_ = false;
};

// One text as a JSON string literal, quotes included.
std::string chaine(std::string_view t);

}  // namespace releve::json
